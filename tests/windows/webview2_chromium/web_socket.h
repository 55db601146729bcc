#pragma once

// A WebSocket client over Winsock for the browser's DevTools endpoint on loopback: text
// messages only, no extensions. Sending is safe from any thread; receiving belongs to one
// reader thread.

#include <winsock2.h>

#include <mutex>
#include <string>

namespace valdenne::tests::chromium {

class WebSocket {
 public:
  WebSocket() = default;
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;
  ~WebSocket();

  // Connects to ws://127.0.0.1:<port><path>; on failure `error` says why.
  bool Connect(unsigned short port, const std::string& path, std::string& error);
  bool SendText(const std::string& text);
  // The next whole text message; false once the connection closed.
  bool Receive(std::string& message);
  // Ends the connection; a blocked Receive returns false.
  void Close();

 private:
  bool SendFrame(unsigned char opcode, const std::string& payload);
  bool ReadExactly(char* buffer, std::size_t size);

  SOCKET socket_ = INVALID_SOCKET;
  std::mutex sendMutex_;
  std::string pending_;  // bytes read past the handshake's answer
};

}  // namespace valdenne::tests::chromium
