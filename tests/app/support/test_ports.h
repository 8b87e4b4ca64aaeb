// The fixed loopback ports of the window tests, all in one place so that test
// executables running side by side never share one. They lie below the
// kernel's ephemeral range (32768 and up by default): a client socket of a
// test running beside them is never given one of these as its local port,
// which would make a server start fail at the bind.
#pragma once

namespace kel::test::ports {

// home_page_server_test
inline constexpr unsigned short kNoAddress = 29211;
inline constexpr unsigned short kTwoAddresses = 29212;
inline constexpr unsigned short kTaken = 29213;
inline constexpr unsigned short kStop = 29214;
inline constexpr unsigned short kRepeated = 29215;
inline constexpr unsigned short kServes = 29216;
inline constexpr unsigned short kOutlives = 29217;
inline constexpr unsigned short kAbandoned = 29218;
inline constexpr unsigned short kTellsClients = 29219;

// home_page_clear_test
inline constexpr unsigned short kClearWhileRunning = 29231;

// workbench_window_test
inline constexpr unsigned short kMinimumSize = 29251;
inline constexpr unsigned short kClose = 29252;

}  // namespace kel::test::ports
