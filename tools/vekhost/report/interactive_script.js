// The page's own script (inlined, allowed by its hash): decodes each group's frame times and hands
// dygraphs the rows of what is in view, the envelope of the frames per column while many are,
// every frame once few are. Tests reach each chart as vekCharts[id].
(() => {
  "use strict";
  const LO = Math.log(0.01), STEP = (Math.log(10000) - Math.log(0.01)) / 4094;
  const PER_FRAME = 4000, COLUMNS = 1000;
  window.vekCharts = {};

  function decode(d) {
    const bin = atob(d.codes), n = d.frames, t = new Float64Array(n), v = new Float64Array(n);
    let a = 0, now = 0;
    for (let i = 0; i < n; ++i) {
      const k = (i >> 1) * 3;
      const c = i & 1 ? (bin.charCodeAt(k + 1) >> 4) | (bin.charCodeAt(k + 2) << 4)
                      : bin.charCodeAt(k) | ((bin.charCodeAt(k + 1) & 15) << 8);
      v[i] = c === 0 ? NaN : Math.exp(LO + (c - 1) * STEP);
      if (a < d.anchors.length && d.anchors[a] === i) {
        now = d.anchors[a + 1];
        a += 2;
      } else {
        now += v[i] / 1000;
      }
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
    if (i0 > 0) out.push([f.t[0], null]);
    if (i1 - i0 <= PER_FRAME) {
      for (let i = i0; i < i1; ++i) {
        out.push([f.t[i], isNaN(f.v[i]) ? null : [f.v[i], f.v[i], f.v[i]]]);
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
          out.push([start + w * (c + 0.5),
                    [values[0], values[(values.length - 1) >> 1], values[values.length - 1]]]);
        }
      }
    }
    if (i1 < n) out.push([f.t[n - 1], null]);
    return out;
  }

  for (const block of document.querySelectorAll("script.frames")) {
    const f = decode(JSON.parse(block.textContent));
    const element = document.getElementById(block.dataset.chart);
    if (f.t.length === 0 || element === null) continue;
    let shown = [f.t[0], f.t[f.t.length - 1]];
    const graph = new Dygraph(element, rows(f, shown[0], shown[1]), {
      labels: ["time, s", "frame time, ms"],
      customBars: true,
      xlabel: "time, s",
      ylabel: "frame time, ms",
      animatedZooms: false,
      drawPoints: true,
      pointSize: 1.5,
      colors: ["#1f77b4"],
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
