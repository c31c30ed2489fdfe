// Hop probes on Windows: an ICMP echo through the ICMP helper API
// (IcmpSendEcho2 / Icmp6SendEcho2) with the hop count set in the
// IP_OPTION_INFORMATION, which needs no privilege. A hop where the count
// runs out answers "TTL expired in transit", the harbor an echo reply. The
// request runs asynchronously with an event, so a tick can send its hop
// probes, make its TCP probe and then collect the answers.
//
// iphlpapi.dll is loaded from the system folder only, so that a planted copy
// beside the program is never used.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <icmpapi.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

#include "base/system_dll_win32.h"
#include "monitor/path_probe.h"

namespace pv {
namespace {

// How long Windows itself waits for an answer; a probe's Wait may give up
// sooner, and its end waits for the request to finish (bounded by this).
constexpr DWORD kIcmpTimeoutMs = 3000;
constexpr size_t kReplyRoom = 512;

struct IcmpApi {
  HANDLE(WINAPI* createFile)() = nullptr;
  HANDLE(WINAPI* create6File)() = nullptr;
  BOOL(WINAPI* closeHandle)(HANDLE) = nullptr;
  DWORD(WINAPI* sendEcho2)(HANDLE, HANDLE, FARPROC, PVOID, IPAddr, LPVOID, WORD, PIP_OPTION_INFORMATION, LPVOID,
                           DWORD, DWORD) = nullptr;
  DWORD(WINAPI* send6Echo2)(HANDLE, HANDLE, FARPROC, PVOID, sockaddr_in6*, sockaddr_in6*, LPVOID, WORD,
                            PIP_OPTION_INFORMATION, LPVOID, DWORD, DWORD) = nullptr;
  DWORD(WINAPI* parseReplies)(LPVOID, DWORD) = nullptr;
  DWORD(WINAPI* parse6Replies)(LPVOID, DWORD) = nullptr;

  bool Ok() const {
    return createFile && create6File && closeHandle && sendEcho2 && send6Echo2 && parseReplies && parse6Replies;
  }

  static const IcmpApi& System() {
    static const IcmpApi api = [] {
      IcmpApi a;
      HMODULE dll = LoadSystemDll(L"iphlpapi.dll");
      if (!dll) return a;
      LookupProc(a.createFile, dll, "IcmpCreateFile");
      LookupProc(a.create6File, dll, "Icmp6CreateFile");
      LookupProc(a.closeHandle, dll, "IcmpCloseHandle");
      LookupProc(a.sendEcho2, dll, "IcmpSendEcho2");
      LookupProc(a.send6Echo2, dll, "Icmp6SendEcho2");
      LookupProc(a.parseReplies, dll, "IcmpParseReplies");
      LookupProc(a.parse6Replies, dll, "Icmp6ParseReplies");
      return a;
    }();
    return api;
  }
};

// The IPv6 echo reply as the system writes it (mingw-w64's headers lack
// it): the address block is packed, as in the system's own headers.
#pragma pack(push, 1)
struct Icmp6Address {
  USHORT Port;
  ULONG FlowInfo;
  USHORT Addr[8];
  ULONG ScopeId;
};
#pragma pack(pop)
struct Icmp6EchoReply {
  Icmp6Address Address;
  ULONG Status;
  unsigned int RoundTripTime;
};
static_assert(sizeof(Icmp6Address) == 26 && offsetof(Icmp6EchoReply, Status) == 28);

std::string AddrText(int family, const void* addr) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (!::inet_ntop(family, const_cast<void*>(addr), buf, sizeof buf)) return {};
  return buf;
}

HopAnswer::Kind KindOf(ULONG status) {
  switch (status) {
    case IP_SUCCESS:
      return HopAnswer::Kind::Reached;
    case IP_TTL_EXPIRED_TRANSIT:
    case IP_TTL_EXPIRED_REASSEM:
      return HopAnswer::Kind::Hop;
    case IP_DEST_NET_UNREACHABLE:
    case IP_DEST_HOST_UNREACHABLE:
    case IP_DEST_PROT_UNREACHABLE:
      return HopAnswer::Kind::Unreachable;
    case IP_DEST_PORT_UNREACHABLE:
      return HopAnswer::Kind::Reached;
    default:
      return HopAnswer::Kind::Silent;
  }
}

class WinHopProbe : public HopProbe {
 public:
  WinHopProbe(const IcmpApi& api, HANDLE icmp, HANDLE event, bool v6)
      : api_(api), icmp_(icmp), event_(event), v6_(v6), reply_(kReplyRoom) {}
  ~WinHopProbe() override {
    // The request writes into reply_ until it has finished: wait for it
    // (Windows ends it after kIcmpTimeoutMs at the latest).
    if (pending_) ::WaitForSingleObject(event_, kIcmpTimeoutMs + 1000);
    api_.closeHandle(icmp_);
    ::CloseHandle(event_);
  }
  WinHopProbe(const WinHopProbe&) = delete;
  WinHopProbe& operator=(const WinHopProbe&) = delete;

  std::vector<char>& Reply() { return reply_; }
  void SetPending(bool p) { pending_ = p; }

  HopAnswer Wait(SteadyTime deadline) override {
    if (pending_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      DWORD ms = left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
      if (::WaitForSingleObject(event_, ms) != WAIT_OBJECT_0) return {};
      pending_ = false;
    }
    HopAnswer a;
    if (v6_) {
      if (api_.parse6Replies(reply_.data(), static_cast<DWORD>(reply_.size())) == 0) return {};
      auto* r = reinterpret_cast<Icmp6EchoReply*>(reply_.data());
      a.What = KindOf(r->Status);
      if (a.What == HopAnswer::Kind::Silent) return {};
      in6_addr addr;
      static_assert(sizeof addr.s6_addr == sizeof r->Address.Addr);
      std::memcpy(&addr, r->Address.Addr, sizeof addr);
      a.From = AddrText(AF_INET6, &addr);
      a.RTTMs = r->RoundTripTime;
    } else {
      if (api_.parseReplies(reply_.data(), static_cast<DWORD>(reply_.size())) == 0) return {};
      auto* r = reinterpret_cast<ICMP_ECHO_REPLY*>(reply_.data());
      a.What = KindOf(r->Status);
      if (a.What == HopAnswer::Kind::Silent) return {};
      in_addr addr;
      addr.s_addr = r->Address;
      a.From = AddrText(AF_INET, &addr);
      a.RTTMs = r->RoundTripTime;
    }
    return a;
  }

 private:
  const IcmpApi& api_;
  HANDLE icmp_;
  HANDLE event_;
  bool v6_;
  bool pending_ = false;
  std::vector<char> reply_;
};

class WinHopSender : public HopSender {
 public:
  WinHopSender(const IcmpApi& api, sockaddr_storage dst) : api_(api), dst_(dst) {}

  Result<std::unique_ptr<HopProbe>> Send(int ttl) override {
    bool v6 = dst_.ss_family == AF_INET6;
    HANDLE icmp = v6 ? api_.create6File() : api_.createFile();
    if (icmp == INVALID_HANDLE_VALUE) return Refused(::GetLastError());
    HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event) {
      DWORD err = ::GetLastError();
      api_.closeHandle(icmp);
      return Refused(err);
    }
    auto probe = std::make_unique<WinHopProbe>(api_, icmp, event, v6);
    static char payload[] = "pathvigil hop probe";
    IP_OPTION_INFORMATION opt{};
    opt.Ttl = static_cast<UCHAR>(ttl);
    DWORD rc;
    auto& reply = probe->Reply();
    if (v6) {
      sockaddr_in6 src{};
      src.sin6_family = AF_INET6;
      sockaddr_in6 dst = *reinterpret_cast<const sockaddr_in6*>(&dst_);
      rc = api_.send6Echo2(icmp, event, nullptr, nullptr, &src, &dst, payload, sizeof payload - 1, &opt, reply.data(),
                           static_cast<DWORD>(reply.size()), kIcmpTimeoutMs);
    } else {
      IPAddr dst = reinterpret_cast<const sockaddr_in*>(&dst_)->sin_addr.s_addr;
      rc = api_.sendEcho2(icmp, event, nullptr, nullptr, dst, payload, sizeof payload - 1, &opt, reply.data(),
                          static_cast<DWORD>(reply.size()), kIcmpTimeoutMs);
    }
    // With an event the call answers ERROR_IO_PENDING and signals the event
    // when the reply (or the time limit) has come.
    if (rc == 0) {
      DWORD err = ::GetLastError();
      if (err != ERROR_IO_PENDING) return Refused(err);
      probe->SetPending(true);
    }
    return probe;
  }

 private:
  static std::unexpected<Error> Refused(DWORD err) {
    if (err == ERROR_ACCESS_DENIED) return Fail(kNotPermitted);
    return Fail("system error " + std::to_string(err));
  }

  const IcmpApi& api_;
  sockaddr_storage dst_;
};

}  // namespace

Result<std::unique_ptr<HopSender>> SystemHopSender(const std::string& harbor) {
  sockaddr_storage dst{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&dst);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&dst);
  if (::inet_pton(AF_INET, harbor.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
  } else if (::inet_pton(AF_INET6, harbor.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
  } else {
    return Fail("not an address: " + harbor);
  }
  const IcmpApi& api = IcmpApi::System();
  if (!api.Ok()) return Fail("the ICMP helper API is not available");
  return std::make_unique<WinHopSender>(api, dst);
}

}  // namespace pv
