// The installed record pair and its crash-proof replacement.
#include "update/record.h"

#include "platform/file_ops.h"
#include "update/file_io.h"
#include "update/staging.h"

namespace qx::update {
namespace {

std::filesystem::path with_new(std::filesystem::path p) {
  p += ".new";
  return p;
}

}  // namespace

std::filesystem::path installed_toml(const std::filesystem::path& install) {
  return update_dir(install) / "installed.toml";
}
std::filesystem::path installed_sig(const std::filesystem::path& install) {
  return update_dir(install) / "installed.sig";
}

bool read_installed_record(const std::filesystem::path& install, Manifest& record, std::string* text) {
  const std::filesystem::path toml = installed_toml(install), sig = installed_sig(install);
  const std::filesystem::path pairs[][2] = {{toml, sig}, {toml, with_new(sig)}, {with_new(toml), with_new(sig)}};
  std::string bytes, error;
  for (const auto& pair : pairs) {
    if (read_signed_manifest(pair[0], pair[1], record, bytes, error)) {
      if (text) *text = std::move(bytes);
      return true;
    }
  }
  return false;
}

bool write_new_record(const std::filesystem::path& install, const std::string& text, const std::string& sig_bytes) {
  return write_file_durably(with_new(installed_toml(install)), text) &&
         write_file_durably(with_new(installed_sig(install)), sig_bytes);
}

bool promote_new_record(const std::filesystem::path& install) {
  // In this order and no further after a failure: the text alone never
  // pairs with the old signature once the new one is gone.
  for (const std::filesystem::path& file : {installed_toml(install), installed_sig(install)}) {
    const std::filesystem::path waiting = with_new(file);
    if (platform::entry_kind(waiting) != platform::EntryKind::File) continue;
    if (!platform::rename_path(waiting, file, true, platform::Flush::Yes)) return false;
  }
  return true;
}

void drop_new_record(const std::filesystem::path& install) {
  platform::remove_file(with_new(installed_toml(install)));
  platform::remove_file(with_new(installed_sig(install)));
}

}  // namespace qx::update
