// The command line of quorvex-release: keygen, publish, verify.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "tools/release/publish.h"
#include "tools/release/verify.h"

namespace qx::release {

enum class CommandKind { Help, Keygen, Publish, Verify };

struct Command {
  CommandKind kind = CommandKind::Help;
  std::filesystem::path key_out;  // keygen
  PublishOptions publish;
  VerifyOptions verify;
};

// args without the program name, UTF-8. Options take their value as the next
// argument or after '='.
bool parse_command(const std::vector<std::string>& args, Command& command, std::string& error);

std::string usage_text();

}  // namespace qx::release
