/* The reference client of the call benchmarks: what a C programmer writes
 * against the instrument with nothing but a blocking socket. One send per
 * command, replies read into a small buffer up to their line feed. */
#ifndef ORX_BENCH_CALL_BARE_CLIENT_H
#define ORX_BENCH_CALL_BARE_CLIENT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BareClient {
  int fd;
  size_t begin, end; /* unread bytes are buffer[begin, end) */
  char buffer[4096];
} BareClient;

/* Connects to 127.0.0.1:port with TCP_NODELAY; 0, or -1 on failure. */
int bare_connect(BareClient* client, uint16_t port);
void bare_close(BareClient* client);
/* Sends the command, its line feed included; 0 or -1. */
int bare_send(BareClient* client, const char* command, size_t length);
/* Reads one reply line into reply (at most size - 1 bytes, without the line
 * feed, terminated); 0, or -1 on failure or a longer reply. */
int bare_read_line(BareClient* client, char* reply, size_t size);

/* One set and read back of the input's voltage level, as the driver does it:
 * ":VOLT <value>" then ":VOLT?" and the reply read as a number. 0 or -1. */
int bare_voltage_pair(BareClient* client, double value, double* read_back);
/* The same pair with the checks the driver's session makes: before the
 * setting a look, without waiting, whether the peer has closed; before the
 * query a non-blocking receive that drops what the connection holds (there is
 * nothing). */
int bare_voltage_pair_drained(BareClient* client, double value, double* read_back);

/* What the driver exchanges when it opens with an ID query and a reset and
 * closes again: connect, "*IDN?" and its reply, "*RST;*OPC?" and its reply,
 * close. 0 or -1. */
int bare_open_close(uint16_t port);

#ifdef __cplusplus
}
#endif

#endif
