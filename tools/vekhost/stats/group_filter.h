// How the capture tools tell one application's swap chain from another across captures: by the
// application's name, as Windows compares file names (ASCII letters in either case), and by the
// swap chain's address as a number (PresentMon 1.x writes 0x00000224B280A1C0 where 2.x writes
// 0x224B280A1C0). The filter of analyze's and compare's --process and --swapchain is made of them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vek::vekhost {

// Two application names, ASCII letters compared in either case.
bool SameApplication(std::string_view a, std::string_view b);

// A swap chain's address in one spelling: "0x" and its hexadecimal digits in upper case without
// leading zeros ("0x0" for the null one) for a hexadecimal address, with or without "0x"; any
// other text as it is.
std::string SwapChainKey(std::string_view address);

// --process NAME and --swapchain ADDRESS: empty ones take every group.
struct GroupFilter {
  std::string process;     // an application's name, or a process ID
  std::string swap_chain;  // an address

  bool empty() const { return process.empty() && swap_chain.empty(); }
  // Whether a group of this application, process and swap chain is taken: its application is
  // `process` (or its process ID is, for a number) and its swap chain is `swap_chain`.
  bool Accepts(std::string_view application, std::int64_t process_id,
               std::string_view swap_chain) const;
  // "process dwm.exe and swap chain 0x1C0", for a message about what it took.
  std::string Describe() const;
};

}  // namespace vek::vekhost
