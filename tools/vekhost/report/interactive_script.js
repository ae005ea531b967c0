// The page's own script (inlined, allowed by its hash): decodes each group's frame times and hands
// dygraphs the rows of what is in view: while many frames are, per column the band from the 5th to
// the 95th percentile around the median; once few are, every frame. A second series marks spikes,
// drawn dark over the band: a column's slowest frame (or, frame by frame, a frame) that is 1.5
// times the median or more (and 1 ms beyond it), the median of the column or of the frames in
// view. Tests reach each chart as vekCharts[id].
(() => {
  "use strict";
  const LO = Math.log(0.01), STEP = (Math.log(10000) - Math.log(0.01)) / 4094;
  const PER_FRAME = 4000, COLUMNS = 1000;
  const isSpike = (v, median) => v - median >= Math.max(Math.abs(median) * 0.5, 1);
  const rank = (p, n) => Math.min(Math.max(Math.ceil(p / 100 * n), 1), n) - 1;
  window.vekCharts = {};

  function decode(d) {
    const bin = atob(d.codes), n = d.frames, t = new Float64Array(n), v = new Float64Array(n);
    let a = 0, now = 0, previous = NaN;
    for (let i = 0; i < n; ++i) {
      const k = (i >> 1) * 3;
      const c = i & 1 ? (bin.charCodeAt(k + 1) >> 4) | (bin.charCodeAt(k + 2) << 4)
                      : bin.charCodeAt(k) | ((bin.charCodeAt(k + 1) & 15) << 8);
      v[i] = c === 0 ? NaN : Math.exp(LO + (c - 1) * STEP);
      if (a < d.anchors.length && d.anchors[a] === i) {
        now = d.anchors[a + 1];
        a += 2;
      } else {
        now += (d.forward ? previous : v[i]) / 1000;  // forward: the frame before runs up to it
      }
      previous = v[i];
      t[i] = now;
    }
    return { t, v };
  }

  function lowerBound(t, x) {
    let lo = 0, hi = t.length;
    while (lo < hi) {
      const m = (lo + hi) >> 1;
      if (t[m] < x) lo = m + 1; else hi = m;
    }
    return lo;
  }

  // The rows for the range [a, b], one frame beyond each side, and the capture's first and last
  // time, so that zooming out returns to the whole.
  function rows(f, a, b) {
    const n = f.t.length;
    const i0 = Math.max(lowerBound(f.t, a) - 1, 0), i1 = Math.min(lowerBound(f.t, b) + 1, n);
    const out = [];
    if (i0 > 0) out.push([f.t[0], null, null]);
    if (i1 - i0 <= PER_FRAME) {
      const shown = [];
      for (let i = i0; i < i1; ++i) if (!isNaN(f.v[i])) shown.push(f.v[i]);
      shown.sort((x, y) => x - y);
      const median = shown.length > 0 ? shown[(shown.length - 1) >> 1] : 0;
      for (let i = i0; i < i1; ++i) {
        const v = f.v[i];
        out.push([f.t[i], isNaN(v) ? null : [v, v, v],
                  !isNaN(v) && isSpike(v, median) ? [v, v, v] : null]);
      }
    } else {
      const start = f.t[i0], w = (f.t[i1 - 1] - start) / COLUMNS;
      let i = i0;
      for (let c = 0; c < COLUMNS && i < i1; ++c) {
        const end = c + 1 === COLUMNS ? Infinity : start + w * (c + 1);
        const values = [];
        for (; i < i1 && f.t[i] < end; ++i) {
          if (!isNaN(f.v[i])) values.push(f.v[i]);
        }
        if (values.length > 0) {
          values.sort((x, y) => x - y);
          // The band leaves out the fastest and the slowest frame, as the static chart's does.
          const k = values.length, median = values[(k - 1) >> 1], slowest = values[k - 1];
          const low = k < 3 ? values[0] : values[rank(5, k - 2) + 1];
          const high = k < 3 ? slowest : values[rank(95, k - 2) + 1];
          out.push([start + w * (c + 0.5), [low, median, high],
                    slowest > high && isSpike(slowest, median) ? [slowest, slowest, slowest]
                                                               : null]);
        }
      }
    }
    if (i1 < n) out.push([f.t[n - 1], null, null]);
    return out;
  }

  for (const block of document.querySelectorAll("script.frames")) {
    const f = decode(JSON.parse(block.textContent));
    const element = document.getElementById(block.dataset.chart);
    if (f.t.length === 0 || element === null) continue;
    let shown = [f.t[0], f.t[f.t.length - 1]];
    const graph = new Dygraph(element, rows(f, shown[0], shown[1]), {
      labels: ["time, s", "frame time, ms", "spike, ms"],
      customBars: true,
      series: { "spike, ms": { strokeWidth: 0, drawPoints: true, pointSize: 3.5 } },
      xlabel: "time, s",
      ylabel: "frame time, ms",
      animatedZooms: false,
      drawPoints: true,
      pointSize: 1.5,
      colors: ["#1f77b4", "#111111"],
      legend: "onmouseover",
      drawCallback: (g) => {
        const [a, b] = g.xAxisRange();
        if (a === shown[0] && b === shown[1]) return;
        shown = [a, b];
        g.updateOptions({ file: rows(f, a, b), dateWindow: [a, b] });
      },
    });
    window.vekCharts[block.dataset.chart] = { graph, frames: f };
    element.dataset.drawnMs = String(performance.now());
  }
})();
