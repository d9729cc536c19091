// The sample game: a window that shows "Quorvex" and the installed version
// (version.txt beside the exe), so an installed and updated game can be
// seen to run. --close-after MS ends it by itself, for scripted runs.
// It keeps itself current as a real game would, through the updater that
// the install leaves beside it (uninstall.exe): --check at start, --stage in
// the background when an update is offered, and on quit --apply, which
// waits for this process to end and starts the game again with the same
// arguments. --no-update leaves all of that out.
#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr wchar_t kTitle[] = L"Quorvex";
constexpr UINT_PTR kCloseTimer = 1;
constexpr UINT kUpdateChanged = WM_APP + 1;
constexpr int kOffered = 10, kRequired = 11;  // the updater's --check exit codes
std::wstring g_version;

// What the updater said, shown under the version; written by the update
// thread, read by the painter.
std::mutex g_update_mutex;
std::wstring g_update_line;
bool g_staged = false;
std::vector<std::wstring> g_args;  // this run's arguments, for the relaunch

std::wstring own_folder() {
  wchar_t exe[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  std::wstring path(exe, n);
  path.resize(path.find_last_of(L'\\') + 1);
  return path;
}

std::wstring quoted(const std::wstring& arg) {
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    out += c;
    slashes = 0;
  }
  out.append(slashes * 2, L'\\');
  return out + L"\"";
}

// Runs the updater with these options; its exit code (-1 when it could not
// start), and with `wait` false only starts it. Its standard output goes
// into `output` when given.
int run_updater(const std::wstring& options, bool wait, std::string* output = nullptr) {
  const std::wstring exe = own_folder() + L"uninstall.exe";
  std::wstring cmd = quoted(exe) + L" " + options;
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  if (output && CreatePipe(&read, &write, &inherit, 0)) {
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = write;
    si.hStdError = write;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  }
  PROCESS_INFORMATION pi{};
  const BOOL started = CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, write != nullptr, CREATE_NO_WINDOW,
                                      nullptr, own_folder().c_str(), &si, &pi);
  if (write) CloseHandle(write);
  if (!started) {
    if (read) CloseHandle(read);
    return -1;
  }
  if (read) {
    char buffer[512];
    DWORD got = 0;
    while (ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got > 0) output->append(buffer, got);
    CloseHandle(read);
  }
  DWORD code = 0;
  if (wait) {
    WaitForSingleObject(pi.hProcess, INFINITE);
    GetExitCodeProcess(pi.hProcess, &code);
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}

// The "offered" version from --check's JSON line, or empty.
std::wstring offered_version(const std::string& json) {
  const std::string key = "\"offered\":\"";
  const std::size_t at = json.find(key);
  if (at == std::string::npos) return {};
  const std::size_t end = json.find('"', at + key.size());
  std::wstring version;
  for (std::size_t i = at + key.size(); i < end && i < json.size(); ++i) version += static_cast<wchar_t>(json[i]);
  return version;
}

void set_update_line(HWND window, const std::wstring& line, bool staged = false) {
  {
    std::lock_guard lock(g_update_mutex);
    g_update_line = line;
    g_staged = staged;
  }
  PostMessageW(window, kUpdateChanged, 0, 0);
}

// Check at start, then stage in the background; the player plays meanwhile.
void keep_current(HWND window) {
  if (GetFileAttributesW((own_folder() + L"uninstall.exe").c_str()) == INVALID_FILE_ATTRIBUTES) return;
  set_update_line(window, L"checking for updates");
  std::string json;
  const int check = run_updater(L"--check", true, &json);
  if (check != kOffered && check != kRequired) {
    set_update_line(window, check == 0 ? L"up to date" : L"could not check for updates");
    return;
  }
  const std::wstring version = offered_version(json);
  set_update_line(window, (check == kRequired ? L"required update " : L"update ") + version + L" downloading");
  if (run_updater(L"--stage --rate-limit 8M", true) != 0) {
    set_update_line(window, L"the update could not be downloaded; it goes on next time");
    return;
  }
  set_update_line(window, L"update " + version + L" is ready: it is placed when you quit", true);
}

// On quit, once an update is staged: the updater waits for this process,
// places it and starts the game again with this run's arguments.
void hand_over_update() {
  {
    std::lock_guard lock(g_update_mutex);
    if (!g_staged) return;
  }
  std::wstring options = L"--apply --window --wait-pid " + std::to_wstring(GetCurrentProcessId()) + L" --relaunch";
  for (const std::wstring& a : g_args) options += L" " + quoted(a);
  run_updater(options, false);
}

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
  std::wstring update;
  {
    std::lock_guard lock(g_update_mutex);
    update = g_update_line;
  }
  if (!update.empty()) {
    RECT note = area;
    note.top = line.top + 40;
    Font smaller(18, FW_NORMAL);
    SelectObject(dc, smaller.handle);
    SetTextColor(dc, RGB(150, 160, 180));
    DrawTextW(dc, update.c_str(), -1, &note, DT_CENTER | DT_TOP | DT_SINGLELINE);
  }
  SelectObject(dc, old);
  EndPaint(window, &ps);
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT:
      paint(window);
      return 0;
    case kUpdateChanged:
      InvalidateRect(window, nullptr, TRUE);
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
  bool update = true;
  if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc)) {
    for (int i = 1; i < argc; ++i) {
      g_args.emplace_back(argv[i]);
      if (std::wcscmp(argv[i], L"--no-update") == 0) update = false;
      if (i + 1 < argc && std::wcscmp(argv[i], L"--close-after") == 0)
        close_after = static_cast<UINT>(std::wcstoul(argv[i + 1], nullptr, 10));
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
  // Detached: a check or download still running when the player quits goes
  // on by itself, and the next start finds its work.
  if (update) std::thread(keep_current, window).detach();

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  hand_over_update();
  return 0;
}
