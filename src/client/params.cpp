/*
 * Turns a statement's values into the library's bind array and works out how large the execute
 * packet carrying them will be. The ParamBinding constructor makes one pass, pointing each bind at
 * its Param and adding up valueBytes, then passes the sum to executePacketSize so that a caller
 * can check the size before sending.
 */
#include "client/params.h"

namespace client {
namespace {

// Statement id, flags and iteration count follow the command byte.
constexpr size_t kExecuteHeader = 1 + 4 + 1 + 4;

size_t lengthPrefixSize(size_t n) {
  // The protocol's length-encoded integer: 250 bytes of text take a 1-byte prefix, 251 take 3.
  if (n < 251) return 1;
  if (n < (1u << 16)) return 3;
  if (n < (1u << 24)) return 4;
  return 9;
}

// Connector/C takes input buffers as void* but only reads them.
void* input(const void* p) { return const_cast<void*>(p); }

}  // namespace

size_t valueBytes(const Param& p) {
  switch (p.kind) {
    case Param::Kind::Null: return 0;
    case Param::Kind::Text: return lengthPrefixSize(p.text.size()) + p.text.size();
    default: return 8;
  }
}

size_t executePacketSize(size_t count, size_t valueBytes) {
  size_t size = kExecuteHeader + valueBytes;
  // NULL bitmap, a flag byte and two type bytes per value: 9 values add 2 + 1 + 18 = 21.
  if (count > 0) size += (count + 7) / 8 + 1 + 2 * count;
  return size;
}

ParamBinding::ParamBinding(std::span<const Param> params, BindStorage& storage) : binds_(storage) {
  binds_.assign(params.size(), MYSQL_BIND{});
  static const char kEmpty[1] = {0};
  size_t bytes = 0;
  for (size_t k = 0; k < params.size(); ++k) {
    const Param& p = params[k];
    MYSQL_BIND& b = binds_[k];
    switch (p.kind) {
      case Param::Kind::Null:
        b.buffer_type = MYSQL_TYPE_NULL;
        break;
      case Param::Kind::Int64:
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = input(&p.i);
        break;
      case Param::Kind::UInt64:
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = input(&p.u);
        b.is_unsigned = 1;
        break;
      case Param::Kind::Double:
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = input(&p.d);
        break;
      case Param::Kind::Text:
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = input(p.text.empty() ? kEmpty : p.text.data());
        b.buffer_length = p.text.size();
        // Points into the array itself, so binds_ must not grow after the assign above.
        b.length = &b.buffer_length;
        break;
    }
    bytes += valueBytes(p);
  }
  packetSize_ = executePacketSize(params.size(), bytes);
}

}  // namespace client
