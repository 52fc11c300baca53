#include "platform/visa/Xdr.h"

namespace visa {
namespace {

constexpr size_t Padding(size_t length) {
  return (4 - length % 4) % 4;
}

}  // namespace

void XdrWriter::PutUint32(uint32_t value) {
  const uint8_t word[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                           static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  m_bytes.insert(m_bytes.end(), word, word + 4);
}

void XdrWriter::PutOpaque(std::span<const uint8_t> data) {
  PutUint32(static_cast<uint32_t>(data.size()));
  m_bytes.insert(m_bytes.end(), data.begin(), data.end());
  m_bytes.insert(m_bytes.end(), Padding(data.size()), uint8_t{0});
}

void XdrWriter::PutString(std::string_view text) {
  PutOpaque({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

bool XdrReader::GetUint32(uint32_t* value) {
  if (Remaining() < 4) return false;
  const uint8_t* p = m_data.data() + m_offset;
  *value = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
  m_offset += 4;
  return true;
}

bool XdrReader::GetInt32(int32_t* value) {
  uint32_t raw = 0;
  if (!GetUint32(&raw)) return false;
  *value = static_cast<int32_t>(raw);
  return true;
}

bool XdrReader::GetBool(bool* value) {
  if (Remaining() < 4) return false;
  XdrReader probe = *this;
  uint32_t raw = 0;
  if (!probe.GetUint32(&raw) || raw > 1) return false;
  *this = probe;
  *value = raw == 1;
  return true;
}

bool XdrReader::GetOpaque(size_t maxLength, std::span<const uint8_t>* data) {
  XdrReader probe = *this;
  uint32_t length = 0;
  if (!probe.GetUint32(&length)) return false;
  // Compare before adding the padding so that a length near 2^32 cannot wrap.
  if (length > maxLength || length > probe.Remaining()) return false;
  if (probe.Remaining() - length < Padding(length)) return false;
  *data = probe.m_data.subspan(probe.m_offset, length);
  probe.m_offset += length + Padding(length);
  *this = probe;
  return true;
}

}  // namespace visa
