// The window's texts in three languages, addressed by TextId, and the choice
// of language from the user's Windows UI language. Every page reads its texts
// through the current table when it paints, so a language change shows on
// the next repaint.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace qx::setup {

// The order matters: language menu rows, commands 17-19, screenshot passes.
enum class Language : int { English = 0, Spanish = 1, Portuguese = 2 };
constexpr int kLanguageCount = 3;

enum class TextId : int {
  WindowTitle,
  Tagline,
  InstallLocation,
  BrowseButton,
  DesktopShortcut,
  StartMenuShortcut,
  LookingForVersion,
  ReleaseSummary,
  ServerUnreachable,
  NoWindowsRelease,
  NotEnoughSpace,
  AlreadyInstalledHere,
  TermsLead,
  TermsOfService,
  Licenses,
  InstallButton,
  InstallingTitle,
  PhaseDownloading,
  PhasePlacing,
  PhaseShortcuts,
  AmountOfTotal,
  SpeedAndTimeLeft,
  Minutes,
  Seconds,
  ConnectionLostRetry,
  CancelButton,
  ReadyToPlay,
  InstalledVersion,
  LaunchGame,
  PlayButton,
  CloseButton,
  InstallStopped,
  InstallCancelled,
  DownloadKept,
  RetryButton,
  CloseGameFirst,
  FolderNotWritable,
  UninstallTitle,
  WillBeRemovedFrom,
  AlsoRemoveData,
  UninstallButton,
  RemovingTitle,
  RemovedTitle,
  ThanksForPlaying,
  NotInstalledHere,
  MinimizeLabel,
  ChooseFolderTitle,
  DownloadFailed,
  InstalledTitle,
  VersionInFolder,
  RepairButton,
  RepairHint,
  ReinstallButton,
  ReinstallHint,
  CleanInstall,
  InstallElsewhereLink,
  DeleteAllDataTitle,
  DeleteAllDataWarning,
  DeleteAndReinstallButton,
  LanguageName,
  // Added after the first sixty, which keep their numbers.
  PhaseRemoving,
  FilesOfTotal,
  RemovalIncompleteTitle,
  RemovalIncompleteHint,
  ProgramRunning,
  DownloadKeptIn,
  SecondCopyNote,
  BackButton,
  UninstallerWindowTitle,
  RepairingTitle,
  ReinstallingTitle,
  StopInstallTitle,
  StopInstallKeepsDownload,
  StopInstallDiscards,
  StopInstallKeepsForNextRun,
  KeepInstallingButton,
  StopInstallingButton,
  OtherFolderButton,
  FolderBusyHere,
  FilesToRemove,
  RemovalLeftLead,
  RemovalLeftMore,
  TryAgainButton,
  RemovalNothingTitle,
  FolderBusyUninstall,
  PhaseGettingSetup,
  UpdateToButton,
  UpdatePanelTitle,
  UpdateWaitingForGame,
  UpdateDownloading,
  UpdateStartingGame,
  UpdateFailedKeepsGame,
};
constexpr int kTextCount = 92;

struct TextTable {
  const wchar_t* text[kTextCount];
};

// Placeholders are filled into a buffer of this many characters (the result
// is cut one short of it).
constexpr std::size_t kFormatBufferChars = 1024;

const TextTable& table_of(Language language);

// The current table; English until something chooses another.
const TextTable& current_table();
Language current_language();
void set_current_language(Language language);
const wchar_t* text(TextId id);

// How a language writes numbers: "2.4 MB" and "3,400" in English, "2,4 MB"
// and "3.400" in Spanish and Portuguese.
struct NumberStyle {
  wchar_t decimal;
  wchar_t group;
};
NumberStyle number_style(Language language);

// Spanish or Portuguese for any region of those languages, else English.
Language language_for_ui_language(std::uint16_t langid);

// One value for a "%ls" or "%d" placeholder.
struct FormatArg {
  FormatArg(std::wstring_view s) : value(s) {}
  FormatArg(const wchar_t* s) : value(s) {}
  FormatArg(const std::wstring& s) : value(s) {}
  FormatArg(int n) : value(std::to_wstring(n)), is_number(true) {}
  std::wstring value;
  bool is_number = false;
};

// Fills the "%ls" and "%d" placeholders of a table text in order. Only those
// two occur in the tables; anything else is copied as it stands, and a
// placeholder without a value stays empty.
std::wstring format_text(std::wstring_view pattern, std::initializer_list<FormatArg> args);

}  // namespace qx::setup
