// Stands in for the game: notes the folder it was started in next to itself
// (with `--note`, first its process id and arguments in game-pid.txt), then idles until a file
// "stop-now" appears beside it (or a minute passes), so tests end it without
// killing anything. `--hold PATH` (below its folder) keeps that file open
// without sharing its deletion, as a running game holds its data.
#include <windows.h>

#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

void write_note(const std::wstring& path, const void* data, DWORD bytes) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(f, data, bytes, &written, nullptr);
  CloseHandle(f);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  wchar_t self[MAX_PATH * 4] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  std::wstring folder(self);
  folder = folder.substr(0, folder.find_last_of(L'\\') + 1);
  std::vector<HANDLE> held;
  std::string args;
  bool note_pid = false;
  for (int i = 1; i < argc; ++i) {
    args += (i > 1 ? "|" : "") + utf8(argv[i]);
    if (std::wstring(argv[i]) == L"--note") note_pid = true;
    if (std::wstring(argv[i]) == L"--hold" && i + 1 < argc) {
      const std::wstring path = folder + argv[i + 1];
      const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      if (h != INVALID_HANDLE_VALUE) held.push_back(h);
    }
  }
  if (note_pid) {
    const std::string note = "pid=" + std::to_string(GetCurrentProcessId()) + "\nargs=" + args +
                             "\nheld=" + std::to_string(held.size()) + "\n";
    write_note(folder + L"game-pid.txt", note.data(), static_cast<DWORD>(note.size()));
  }
  wchar_t cwd[MAX_PATH * 4] = {};
  const DWORD n = GetCurrentDirectoryW(MAX_PATH * 4, cwd);
  write_note(folder + L"started-in.txt", cwd, n * sizeof(wchar_t));
  const std::wstring stop = folder + L"stop-now";
  for (int i = 0; i < 600; ++i) {
    if (GetFileAttributesW(stop.c_str()) != INVALID_FILE_ATTRIBUTES) break;
    Sleep(100);
  }
  for (HANDLE h : held) CloseHandle(h);
  return 0;
}
