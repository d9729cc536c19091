// The sample game: a window that shows "Quorvex" and the installed version
// (version.txt beside the exe), so an installed and updated game can be
// seen to run. --close-after MS ends it by itself, for scripted runs.
#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <cstdlib>
#include <string>

namespace {

constexpr wchar_t kTitle[] = L"Quorvex";
constexpr UINT_PTR kCloseTimer = 1;
std::wstring g_version;

// The line in version.txt next to the exe, or empty.
std::wstring read_version() {
  wchar_t exe[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  std::wstring path(exe, n);
  path.resize(path.find_last_of(L'\\') + 1);
  path += L"version.txt";
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  char buffer[64] = {};
  DWORD got = 0;
  ReadFile(file, buffer, sizeof buffer - 1, &got, nullptr);
  CloseHandle(file);
  std::wstring version;
  for (DWORD i = 0; i < got && buffer[i] != '\n' && buffer[i] != '\r'; ++i) version += static_cast<wchar_t>(buffer[i]);
  return version;
}

struct Font {
  HFONT handle;
  explicit Font(int height, int weight)
      : handle(CreateFontW(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, L"Segoe UI")) {}
  ~Font() {
    if (handle) DeleteObject(handle);
  }
};

void paint(HWND window) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window, &ps);
  RECT area;
  GetClientRect(window, &area);
  HBRUSH background = CreateSolidBrush(RGB(18, 22, 38));
  FillRect(dc, &area, background);
  DeleteObject(background);
  SetBkMode(dc, TRANSPARENT);

  RECT title = area;
  title.bottom = area.bottom * 3 / 5;
  Font big(72, FW_BOLD);
  HGDIOBJ old = SelectObject(dc, big.handle);
  SetTextColor(dc, RGB(240, 200, 90));
  DrawTextW(dc, kTitle, -1, &title, DT_CENTER | DT_BOTTOM | DT_SINGLELINE);

  RECT line = area;
  line.top = title.bottom + 12;
  Font small(24, FW_NORMAL);
  SelectObject(dc, small.handle);
  SetTextColor(dc, RGB(200, 205, 220));
  const std::wstring text = g_version.empty() ? L"sample game" : L"sample game, version " + g_version;
  DrawTextW(dc, text.c_str(), -1, &line, DT_CENTER | DT_TOP | DT_SINGLELINE);
  SelectObject(dc, old);
  EndPaint(window, &ps);
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT:
      paint(window);
      return 0;
    case WM_TIMER:
      if (wparam == kCloseTimer) DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  int argc = 0;
  UINT close_after = 0;
  if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc)) {
    for (int i = 1; i + 1 < argc; ++i) {
      if (std::wcscmp(argv[i], L"--close-after") == 0) close_after = static_cast<UINT>(std::wcstoul(argv[i + 1], nullptr, 10));
    }
    LocalFree(argv);
  }
  g_version = read_version();

  WNDCLASSW wc{};
  wc.lpfnWndProc = window_proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = L"QuorvexSampleGame";
  if (!RegisterClassW(&wc)) return 1;
  HWND window = CreateWindowW(wc.lpszClassName, kTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 800, 450,
                              nullptr, nullptr, instance, nullptr);
  if (!window) return 1;
  ShowWindow(window, show);
  UpdateWindow(window);
  if (close_after > 0) SetTimer(window, kCloseTimer, close_after, nullptr);

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
