// Fixture: a temporary folder served by a LocalServer on an ephemeral
// loopback port, without announcements.
#pragma once

#include "local_server/local_server.h"
#include "support/console_capture.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace kel::test {

class ServedFolderTest : public ::testing::Test {
 protected:
  static LocalServerOptions loopbackOptions() {
    LocalServerOptions options;
    options.port = 0;
    options.bindAddress = "127.0.0.1";
    options.announceAddress = "";
    options.listIpv4Addresses = [] { return std::vector<std::string>{}; };
    return options;
  }

  // Starts serving `served` and learns the port from the URL list.
  void startServing(LocalServerOptions options = loopbackOptions()) {
    server = std::make_unique<LocalServer>(std::move(options));
    const auto urls = server->startServer(root());
    const std::string local = "http://localhost:";
    ASSERT_FALSE(urls.empty());
    ASSERT_EQ(urls.back().rfind(local, 0), 0u);
    port = static_cast<unsigned short>(std::stoi(urls.back().substr(local.size())));
  }

  std::string root() const { return served.string(); }

  ConsoleCapture console;  // the server's lines stay out of the test output
  TempTree folder;
  std::filesystem::path served = folder.root();  // a test may serve a subfolder
  std::unique_ptr<LocalServer> server;
  unsigned short port = 0;
};

}  // namespace kel::test
