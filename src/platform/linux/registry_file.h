#pragma once
// The registry as two text files in regedit's format, one per hive: machine.reg
// (HKEY_LOCAL_MACHINE) and user.reg (HKEY_CURRENT_USER). Every call reads the file
// afresh, so changes made by an administrator or another program are seen; a
// write replaces the file atomically and keeps everything else in it.
#include <memory>
#include <string>

#include "platform/registry.h"

namespace vt {

struct RegistryFiles {
    std::string machine; // HKEY_LOCAL_MACHINE
    std::string user;    // HKEY_CURRENT_USER
};

// VT_REGISTRY_DIR/{machine,user}.reg when VT_REGISTRY_DIR is set; otherwise
// /etc/vt700/machine.reg and ${XDG_CONFIG_HOME:-~/.config}/vt700/user.reg.
RegistryFiles RegistryFilesFromEnvironment();

// A missing file is an empty hive. Unreadable or malformed files, and failed
// writes, raise RegistryError naming the file (and the line).
std::unique_ptr<Registry> MakeFileRegistry(const RegistryFiles& files);

// MakeFileRegistry(RegistryFilesFromEnvironment()).
std::unique_ptr<Registry> MakeRegistryFromEnvironment();

} // namespace vt
