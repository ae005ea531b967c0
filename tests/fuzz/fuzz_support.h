// What the fuzz targets share: a reader that turns the fuzzer's bytes into the arguments of the
// calls a target makes, and the model mismatch a target reports.
//
// A target is a function of one input. It drives the module with the calls the input decodes to,
// makes the same calls on a small model of what the module must do, and throws ModelMismatch at
// the first difference. The libFuzzer entry (fuzz_main.cpp) aborts on it, so that libFuzzer keeps
// the input as a crash; the corpus replay test reports it as the failure of that input.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace vek::fuzz {

class ModelMismatch : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

template <class... Args>
[[noreturn]] void Mismatch(fmt::format_string<Args...> format, Args&&... args) {
  throw ModelMismatch(fmt::format(format, std::forward<Args>(args)...));
}

// Reads the input from the front. Once it is used up every read gives 0 (and texts are empty), so
// any input decodes to a whole sequence of calls.
class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}

  bool Empty() const { return data_.empty(); }

  std::uint8_t U8() {
    if (data_.empty()) return 0;
    const std::uint8_t byte = data_.front();
    data_ = data_.subspan(1);
    return byte;
  }
  // Little-endian.
  std::uint16_t U16() { return static_cast<std::uint16_t>(U8() | (U8() << 8)); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(U16()) | (std::uint32_t{U16()} << 16); }
  // A length byte, then that many bytes (fewer at the end of the input); at most `max` of them.
  std::string Text(std::size_t max = 255) {
    std::size_t length = U8();
    if (length > max) length = max;
    if (length > data_.size()) length = data_.size();
    std::string text(reinterpret_cast<const char*>(data_.data()), length);
    data_ = data_.subspan(length);
    return text;
  }

 private:
  std::span<const std::uint8_t> data_;
};

// The targets, each named as the folder of its corpus (tests/fuzz/<name>/).
void FuzzNullGraphics(std::span<const std::uint8_t> input);
void FuzzSettingsText(std::span<const std::uint8_t> input);
void FuzzLifecycle(std::span<const std::uint8_t> input);
void FuzzReport(std::span<const std::uint8_t> input);

}  // namespace vek::fuzz
