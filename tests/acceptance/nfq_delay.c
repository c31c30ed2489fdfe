/*
 * nfq_delay: holds every packet of one netfilter queue for a fixed time,
 * then lets it through. A fixed path delay for the acceptance suite on a
 * kernel without tc netem:
 *
 *   iptables -A INPUT -p tcp --dport 8005 -j NFQUEUE --queue-num 0 --queue-bypass
 *   nfq_delay 0 100
 *
 * Packets are released in arrival order, each `delay_ms` after it arrived.
 * Ends on SIGTERM or SIGINT; packets still held then are accepted at once,
 * so stopping the delayer never loses traffic.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <libnetfilter_queue/libnetfilter_queue.h>
#include <linux/netfilter.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

/* Packets held at once; at 100 ms and a 128 kbit/s stream plus probes a few
 * dozen are in flight, so this leaves ample room. When full, the oldest is
 * released early rather than dropped. */
enum { kMaxHeld = 8192 };

struct held {
  uint32_t id;
  int64_t due_ns;
};

static struct held ring[kMaxHeld];
static size_t head, count;
static int64_t delay_ns;
static volatile sig_atomic_t stop_requested;

static int64_t now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static void release_head(struct nfq_q_handle *qh) {
  struct held *h = &ring[head];
  nfq_set_verdict(qh, h->id, NF_ACCEPT, 0, NULL);
  head = (head + 1) % kMaxHeld;
  count--;
}

static int on_packet(struct nfq_q_handle *qh, struct nfgenmsg *msg,
                     struct nfq_data *nfa, void *data) {
  (void)msg;
  (void)data;
  struct nfqnl_msg_packet_hdr *ph = nfq_get_msg_packet_hdr(nfa);
  if (ph == NULL) return 0;
  if (count == kMaxHeld) release_head(qh);
  struct held *h = &ring[(head + count) % kMaxHeld];
  h->id = ntohl(ph->packet_id);
  h->due_ns = now_ns() + delay_ns;
  count++;
  return 0;
}

static void on_signal(int sig) {
  (void)sig;
  stop_requested = 1;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s QUEUE_NUM DELAY_MS\n", argv[0]);
    return 2;
  }
  int queue_num = atoi(argv[1]);
  long delay_ms = atol(argv[2]);
  if (queue_num < 0 || queue_num > 65535 || delay_ms < 0 || delay_ms > 60000) {
    fprintf(stderr, "nfq_delay: queue 0..65535, delay 0..60000 ms\n");
    return 2;
  }
  delay_ns = (int64_t)delay_ms * 1000000LL;

  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigaction(SIGTERM, &sa, NULL);
  sigaction(SIGINT, &sa, NULL);

  struct nfq_handle *nh = nfq_open();
  if (nh == NULL) {
    perror("nfq_open");
    return 1;
  }
  struct nfq_q_handle *qh = nfq_create_queue(nh, (uint16_t)queue_num, on_packet, NULL);
  if (qh == NULL) {
    perror("nfq_create_queue");
    nfq_close(nh);
    return 1;
  }
  /* Only the packet id is needed to give a verdict. */
  nfq_set_mode(qh, NFQNL_COPY_META, 0);
  nfq_set_queue_maxlen(qh, kMaxHeld);
  /* Past the kernel's queue limit, accept instead of dropping. */
  nfq_set_queue_flags(qh, NFQA_CFG_F_FAIL_OPEN, NFQA_CFG_F_FAIL_OPEN);

  int fd = nfq_fd(nh);
  char buf[65536] __attribute__((aligned));
  printf("nfq_delay: queue %d, %ld ms\n", queue_num, delay_ms);
  fflush(stdout);

  while (!stop_requested) {
    int timeout_ms = -1;
    if (count > 0) {
      int64_t wait = ring[head].due_ns - now_ns();
      timeout_ms = wait <= 0 ? 0 : (int)((wait + 999999) / 1000000);
    }
    struct pollfd pfd = {.fd = fd, .events = POLLIN};
    int n = poll(&pfd, 1, timeout_ms);
    if (n < 0 && errno != EINTR) {
      perror("poll");
      break;
    }
    if (n > 0 && (pfd.revents & POLLIN)) {
      ssize_t len = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (len > 0) {
        nfq_handle_packet(nh, buf, (int)len);
      } else if (len < 0 && errno == ENOBUFS) {
        /* The kernel dropped notifications we were too slow for; the
         * fail-open flag already let those packets through. */
      }
    }
    int64_t t = now_ns();
    while (count > 0 && ring[head].due_ns <= t) release_head(qh);
  }

  while (count > 0) release_head(qh);
  nfq_destroy_queue(qh);
  nfq_close(nh);
  return 0;
}
