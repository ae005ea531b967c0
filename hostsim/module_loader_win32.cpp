// The Windows side of module loading: LoadLibraryExW, GetProcAddress and FreeLibrary.
//
// Failures carry the system's own text (FormatMessageW, in UTF-8) and the error code, since the
// text alone may be empty or vague ("The specified module could not be found.").
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <string>
#include <string_view>
#include <system_error>

#include "host/format.h"
#include "hostsim/module_loader.h"

namespace vek::hostsim::detail {
namespace {

std::string Utf8(const wchar_t* text, int length) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  return out;
}

// The system's message for `code` without its line break, followed by the code itself. Some
// messages name the file as "%1" ("%1 is not a valid Win32 application."): `file` stands there.
std::string SystemMessage(DWORD code, std::string_view file = "the file") {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) text = Utf8(buffer, static_cast<int>(length));
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  for (std::size_t at = text.find("%1"); at != std::string::npos; at = text.find("%1", at)) {
    text.replace(at, 2, file);
    at += file.size();
  }
  if (text.empty()) return Format("error {}", code);
  return Format("{} (error {})", text, code);
}

// Keeps the system from showing a dialog box for a file it cannot load, for one thread while the
// object lives.
class QuietErrors {
 public:
  QuietErrors() { SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous_); }
  ~QuietErrors() { SetThreadErrorMode(previous_, nullptr); }
  QuietErrors(const QuietErrors&) = delete;
  QuietErrors& operator=(const QuietErrors&) = delete;

 private:
  DWORD previous_ = 0;
};

}  // namespace

std::expected<void*, std::string> OpenModuleFile(const std::filesystem::path& path) {
  // A path with a folder loads that file, and the libraries it needs (vekbase.dll) are looked for
  // first beside it; that search order wants an absolute path. A bare file name is searched for
  // the way the system searches for any library.
  std::filesystem::path file = path;
  DWORD flags = 0;
  if (path.has_parent_path()) {
    std::error_code error;
    file = std::filesystem::absolute(path, error);
    if (error) file = path;
    flags = LOAD_WITH_ALTERED_SEARCH_PATH;
  }
  const QuietErrors quiet;
  HMODULE const handle = LoadLibraryExW(file.c_str(), nullptr, flags);
  if (handle == nullptr) {
    const DWORD code = GetLastError();
    return std::unexpected(SystemMessage(code, Format("'{}'", path.string())));
  }
  return reinterpret_cast<void*>(handle);
}

std::expected<void*, std::string> FindModuleExport(void* handle, const char* name) {
  FARPROC const address = GetProcAddress(static_cast<HMODULE>(handle), name);
  // Named as dlerror names it, since the system's text does not.
  if (address == nullptr)
    return std::unexpected(Format("{}: {}", name, SystemMessage(GetLastError())));
  return reinterpret_cast<void*>(address);
}

std::expected<void, std::string> CloseModuleFile(void* handle) {
  if (!FreeLibrary(static_cast<HMODULE>(handle))) {
    return std::unexpected(SystemMessage(GetLastError()));
  }
  return {};
}

}  // namespace vek::hostsim::detail
