/*
 * The out-of-line XDR writer and reader members. Each put grows the byte vector once and fills the
 * new bytes with the header's store helpers. GetBool decodes through a copy of the reader.
 */
#include "platform/visa/Xdr.h"

namespace visa {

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

bool XdrReader::GetBool(bool* value) {
  if (Remaining() < 4) return false;
  // The copy leaves this reader untouched when the word is neither 0 nor 1.
  XdrReader probe = *this;
  uint32_t raw = 0;
  if (!probe.GetUint32(&raw) || raw > 1) return false;
  *this = probe;
  *value = raw == 1;
  return true;
}

}  // namespace visa
