// Stands in for the game: notes the folder it was started in next to itself,
// then idles until a file "stop-now" appears beside it (or a minute passes),
// so tests end it without killing anything.
#include <windows.h>

#include <string>

int main() {
  wchar_t self[MAX_PATH * 4] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  std::wstring folder(self);
  folder = folder.substr(0, folder.find_last_of(L'\\') + 1);
  wchar_t cwd[MAX_PATH * 4] = {};
  const DWORD n = GetCurrentDirectoryW(MAX_PATH * 4, cwd);
  const std::wstring note = folder + L"started-in.txt";
  HANDLE f = CreateFileW(note.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(f, cwd, n * sizeof(wchar_t), &written, nullptr);
    CloseHandle(f);
  }
  const std::wstring stop = folder + L"stop-now";
  for (int i = 0; i < 600; ++i) {
    if (GetFileAttributesW(stop.c_str()) != INVALID_FILE_ATTRIBUTES) break;
    Sleep(100);
  }
  return 0;
}
