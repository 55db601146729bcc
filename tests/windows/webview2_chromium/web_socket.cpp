#include "web_socket.h"

#include <ws2tcpip.h>

#include <cstdint>
#include <random>
#include <vector>

#include "host/chromium/devtools_framing.h"

namespace valdenne::tests::chromium {
namespace {

constexpr unsigned char kText = 0x1;
constexpr unsigned char kContinuation = 0x0;
constexpr unsigned char kClose = 0x8;
constexpr unsigned char kPing = 0x9;

bool SendAll(SOCKET socket, const char* data, std::size_t size) {
  while (size > 0) {
    // send may accept only part of the data, so the loop goes on from the first unsent byte until
    // nothing is left.
    const int sent = send(socket, data, static_cast<int>(size), 0);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

}  // namespace

WebSocket::~WebSocket() { Close(); }

bool WebSocket::Connect(unsigned short port, const std::string& path, std::string& error) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    error = "Winsock did not start";
    return false;
  }
  socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket_ == INVALID_SOCKET) {
    error = "no socket: " + std::to_string(WSAGetLastError());
    return false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    error = "connect to 127.0.0.1:" + std::to_string(port) +
            " failed: " + std::to_string(WSAGetLastError());
    return false;
  }
  // Small frames go out at once instead of waiting to be merged with later ones.
  BOOL noDelay = TRUE;
  setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
             sizeof noDelay);

  std::string nonce(16, '\0');
  std::random_device random;
  for (char& byte : nonce) byte = static_cast<char>(random());
  const std::string request =
      host::chromium::WebSocketOpening("127.0.0.1:" + std::to_string(port), path, nonce);
  if (!SendAll(socket_, request.data(), request.size())) {
    error = "the handshake could not be sent";
    return false;
  }
  std::string answer;
  char buffer[1024];
  std::size_t end;
  while ((end = answer.find("\r\n\r\n")) == std::string::npos) {
    const int got = recv(socket_, buffer, sizeof buffer, 0);
    // The size is checked before the append, so an answer without a blank line stops growing soon
    // after 64 KiB.
    if (got <= 0 || answer.size() > 65536) {
      error = "the handshake got no answer";
      return false;
    }
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  if (answer.compare(0, 12, "HTTP/1.1 101") != 0) {
    error = "the endpoint refused the handshake: " + answer.substr(0, answer.find("\r\n"));
    return false;
  }
  // One recv can return the end of the answer together with the first frames; dropping those bytes
  // would make Receive start in the middle of the stream.
  pending_ = answer.substr(end + 4);
  return true;
}

bool WebSocket::ReadExactly(char* buffer, std::size_t size) {
  const std::size_t fromPending = std::min(size, pending_.size());
  pending_.copy(buffer, fromPending);
  pending_.erase(0, fromPending);
  std::size_t have = fromPending;
  while (have < size) {
    const int got = recv(socket_, buffer + have, static_cast<int>(size - have), 0);
    if (got <= 0) return false;
    have += static_cast<std::size_t>(got);
  }
  return true;
}

bool WebSocket::Receive(std::string& message) {
  message.clear();
  for (;;) {
    unsigned char bytes[2];
    if (!ReadExactly(reinterpret_cast<char*>(bytes), 2)) return false;
    host::chromium::WebSocketHead head = host::chromium::StartHead(bytes[0], bytes[1]);
    unsigned char mask[4];
    // The first two bytes tell how long the rest of the head is, so it takes two reads before
    // length and mask are known.
    std::string extra(head.extraBytes, '\0');
    if (!ReadExactly(extra.data(), extra.size())) return false;
    host::chromium::FinishHead(head, extra, mask);
    const bool final = head.final;
    const unsigned char opcode = head.opcode;
    const bool masked = head.masked;
    const std::uint64_t length = head.length;
    // A frame claiming more than 2 GiB ends reading before memory is set aside for it.
    if (length > (std::uint64_t{1} << 31)) return false;
    std::string payload(static_cast<std::size_t>(length), '\0');
    if (length > 0 && !ReadExactly(payload.data(), payload.size())) return false;
    if (masked) {
      // The four key bytes repeat over the payload: byte 5 is combined with mask[1].
      for (std::size_t i = 0; i < payload.size(); ++i) payload[i] ^= mask[i % 4];
    }
    if (opcode == kClose) return false;
    if (opcode == kPing) {
      // The pong returns the ping's payload. Since message stays untouched, a ping between the
      // fragments "ab" and "cd" still yields "abcd".
      SendFrame(0xA, payload);
      continue;
    }
    if (opcode != kText && opcode != kContinuation) continue;  // pongs, binary
    message += payload;
    if (final) return true;
  }
}

bool WebSocket::SendText(const std::string& text) { return SendFrame(kText, text); }

bool WebSocket::SendFrame(unsigned char opcode, const std::string& payload) {
  // Held for the whole frame, because SendAll may need several sends and another thread's frame
  // must not land between them.
  std::lock_guard<std::mutex> lock(sendMutex_);
  if (socket_ == INVALID_SOCKET) return false;
  // Clients must mask; the key needs no strength on loopback.
  static std::minstd_rand generator(GetTickCount());
  unsigned char mask[4];
  for (unsigned char& byte : mask) byte = static_cast<unsigned char>(generator());
  const std::string frame = host::chromium::WebSocketFrame(opcode, payload, mask);
  return SendAll(socket_, frame.data(), frame.size());
}

void WebSocket::Close() {
  std::lock_guard<std::mutex> lock(sendMutex_);
  // Makes a second call harmless, such as the destructor's after an explicit Close.
  if (socket_ == INVALID_SOCKET) return;
  shutdown(socket_, SD_BOTH);
  closesocket(socket_);
  socket_ = INVALID_SOCKET;
}

}  // namespace valdenne::tests::chromium
