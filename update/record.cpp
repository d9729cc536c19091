// The installed record pair and its crash-proof replacement.
#include "update/record.h"

#include "platform/file_ops.h"
#include "update/file_io.h"
#include "update/layout.h"

namespace qx::update {

// Each pair is tried whole with read_signed_manifest. A failed pair moves on to the next one.
// `text` is written only from the pair that verified, so on false it is left as it was.
bool read_installed_record(const std::filesystem::path& install, Manifest& record, std::string* text) {
  const UpdateFolder u{install};
  const std::filesystem::path pairs[][2] = {{u.installed_toml(), u.installed_sig()},
                                            {u.installed_toml(), u.new_installed_sig()},
                                            {u.new_installed_toml(), u.new_installed_sig()}};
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
  const UpdateFolder u{install};
  // The signature is written only when the text write succeeded; if the text write fails, the call
  // returns false before touching the ".new" signature.
  return write_file_durably(u.new_installed_toml(), text) && write_file_durably(u.new_installed_sig(), sig_bytes);
}

bool promote_new_record(const std::filesystem::path& install) {
  // In this order and no further after a failure: the text alone never
  // pairs with the old signature once the new one is gone.
  const UpdateFolder u{install};
  const std::filesystem::path pairs[][2] = {{u.new_installed_toml(), u.installed_toml()},
                                            {u.new_installed_sig(), u.installed_sig()}};
  for (const auto& [waiting, file] : pairs) {
    // A missing waiting file is skipped. A call after a crash between the two renames therefore
    // moves just the signature, and a call with nothing waiting returns true.
    if (platform::entry_kind(waiting) != platform::EntryKind::File) continue;
    if (!platform::rename_path(waiting, file, true, platform::Flush::Yes)) return false;
  }
  return true;
}

void drop_new_record(const std::filesystem::path& install) {
  const UpdateFolder u{install};
  platform::remove_file(u.new_installed_toml());
  platform::remove_file(u.new_installed_sig());
}

}  // namespace qx::update
