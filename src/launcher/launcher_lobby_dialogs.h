// The lobby room's dialogs (declared with the room in launcher_netplay.h):
// what other code and the checks reach of them directly.
#pragma once
#include <cstddef>

#include "core/psx_types.h"

namespace TrelvanV4 {

// Set the first time the host's "Lobby Settings" draws: the host's match
// settings are taken from the netplay table that once per process, and from
// then on the host's own edits stand. A guest's are taken every frame.
extern u8 g_lobby_host_settings_loaded;

// A LAN room's address ("address:port") cut at its last ':' into the
// address (cut to `address_size`) and the port (cut to `port_size`); a text
// without a port gives "7777".
void np_split_room_address(const char* room, char* address, size_t address_size, char* port, size_t port_size);

}  // namespace TrelvanV4
