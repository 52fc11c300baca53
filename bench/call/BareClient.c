/* See BareClient.h. */
#define _GNU_SOURCE /* POLLRDHUP */
#include "BareClient.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* Clears the buffer indices first so that a reused struct keeps no stale reply bytes. TCP_NODELAY
   is set before connect; on any failure the socket is closed and fd is set to -1, so a later
   bare_close does nothing. */
int bare_connect(BareClient* client, uint16_t port) {
  struct sockaddr_in address;
  int one = 1;
  client->begin = client->end = 0;
  client->fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (client->fd < 0) return -1;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (setsockopt(client->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0 ||
      connect(client->fd, (const struct sockaddr*)&address, sizeof address) != 0) {
    close(client->fd);
    client->fd = -1;
    return -1;
  }
  return 0;
}

/* Leaves fd at -1, so a second call closes nothing. */
void bare_close(BareClient* client) {
  if (client->fd >= 0) close(client->fd);
  client->fd = -1;
}

int bare_send(BareClient* client, const char* command, size_t length) {
  while (length > 0) {
    /* MSG_NOSIGNAL makes writing to a closed peer return an error instead of raising SIGPIPE; a
       partial send moves on to the rest. */
    const ssize_t sent = send(client->fd, command, length, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return -1;
    command += sent;
    length -= (size_t)sent;
  }
  return 0;
}

/* Serves a line from bytes already buffered when one is there; otherwise it moves the unread tail
   to the front and receives more. A buffer filled to 4096 bytes with no line feed, a closed peer
   (recv 0) or an error gives -1. For example, with "12.5\n1\n" buffered, the first call yields
   "12.5" and leaves begin at 5. */
int bare_read_line(BareClient* client, char* reply, size_t size) {
  for (;;) {
    const char* start = client->buffer + client->begin;
    const char* newline = memchr(start, '\n', client->end - client->begin);
    if (newline) {
      const size_t length = (size_t)(newline - start);
      /* One byte of size is kept for the terminator: with size 64 a 63-byte line fits and a
         64-byte line fails, staying in the buffer. */
      if (length >= size) return -1;
      memcpy(reply, start, length);
      reply[length] = '\0';
      client->begin += length + 1;
      return 0;
    }
    if (client->begin > 0) {
      memmove(client->buffer, start, client->end - client->begin);
      client->end -= client->begin;
      client->begin = 0;
    }
    if (client->end == sizeof client->buffer) return -1;
    {
      const ssize_t got =
          recv(client->fd, client->buffer + client->end, sizeof client->buffer - client->end, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return -1;
      client->end += (size_t)got;
    }
  }
}

static int voltage_pair(BareClient* client, double value, double* read_back, int drain) {
  char command[64];
  char reply[64];
  char* end = NULL;
  const int length = snprintf(command, sizeof command, ":VOLT %.15g\n", value);
  /* A length of 64 or more means snprintf cut the command short. */
  if (length <= 0 || (size_t)length >= sizeof command) return -1;
  if (drain) {
    /* A peer that has closed is seen before the setting goes out. */
    struct pollfd p = {client->fd, POLLRDHUP, 0};
    /* A zero timeout checks without waiting; any reported event, or a poll error, counts as
       failure. */
    if (poll(&p, 1, 0) != 0) return -1;
  }
  if (bare_send(client, command, (size_t)length) != 0) return -1;
  if (drain) {
    /* What the connection holds is dropped before the query (one receive when nothing waits). */
    char stale[256];
    const ssize_t got = recv(client->fd, stale, sizeof stale, MSG_DONTWAIT);
    /* Only an empty connection passes: received bytes, 0 for a closed peer, or any error other
       than EAGAIN or EWOULDBLOCK gives -1. */
    if (got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return -1;
  }
  if (bare_send(client, ":VOLT?\n", 7) != 0) return -1;
  if (bare_read_line(client, reply, sizeof reply) != 0) return -1;
  *read_back = strtod(reply, &end);
  /* Fails only when no number starts the reply; text after the number is accepted. */
  return end == reply ? -1 : 0;
}

int bare_voltage_pair(BareClient* client, double value, double* read_back) {
  return voltage_pair(client, value, read_back, 0);
}

int bare_voltage_pair_drained(BareClient* client, double value, double* read_back) {
  return voltage_pair(client, value, read_back, 1);
}

int bare_open_close(uint16_t port) {
  BareClient client;
  char reply[256];
  int result = -1;
  if (bare_connect(&client, port) != 0) return -1;
  /* Each step runs only after the previous one succeeds: the ID reply must contain a comma and the
     reset reply must be exactly "1". */
  if (bare_send(&client, "*IDN?\n", 6) == 0 && bare_read_line(&client, reply, sizeof reply) == 0 &&
      strchr(reply, ',') != NULL && bare_send(&client, "*RST;*OPC?\n", 11) == 0 &&
      bare_read_line(&client, reply, sizeof reply) == 0 && strcmp(reply, "1") == 0)
    result = 0;
  /* Reached on every path after a successful connect, so the socket never outlives the call. */
  bare_close(&client);
  return result;
}
