#include "platform/visa/Xdr.h"

namespace visa {
namespace {

constexpr size_t Padding(size_t length) {
  return (4 - length % 4) % 4;
}

}  // namespace

void XdrWriter::PutWords(std::span<const uint32_t> words) {
  const size_t at = m_bytes.size();
  m_bytes.resize(at + 4 * words.size());
  StoreWords(m_bytes.data() + at, words);
}

void XdrWriter::PutOpaque(std::span<const uint8_t> data) {
  // Length, bytes and padding with one growth.
  const size_t at = m_bytes.size();
  m_bytes.resize(at + XdrOpaqueSize(data.size()));
  StoreOpaque(m_bytes.data() + at, data);
}

void XdrWriter::PutString(std::string_view text) {
  PutOpaque({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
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
