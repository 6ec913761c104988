// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper: a tiny DNS server on loopback answering SRV and A questions from a table.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sipstack/test_peer.h"

namespace orvale::sip::test {

// Answers each UDP question on its own thread from the srv_ and a_ tables and records the
// question; since AddSrv, AddA and Run all take mutex_, records may be added while the thread
// runs.
class FakeDns {
public:
    // Fields are written into the SRV data in this order.
    struct Srv {
        uint16_t priority;
        uint16_t weight;
        uint16_t port;
        std::string target;
    };

    FakeDns()
    {
        // The socket is bound before the thread starts, so server() gives a usable address right
        // after construction.
        fd_ = BindLoopbackUdp(&port_);
        thread_ = std::thread([this] { Run(); });
    }
    ~FakeDns()
    {
        // Run checks stop_ after each poll of at most 50 ms, so join returns soon after.
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    std::string server() const { return "127.0.0.1:" + std::to_string(port_); }
    void AddSrv(const std::string& name, Srv srv)
    {
        std::lock_guard<std::mutex> g(mutex_);
        // Records for one name accumulate and are answered in insertion order, not sorted by
        // priority.
        srv_[name].push_back(std::move(srv));
    }
    void AddA(const std::string& name, const std::string& ip)
    {
        std::lock_guard<std::mutex> g(mutex_);
        a_[name].push_back(ip);
    }
    // Questions seen, as "TYPE name".
    std::vector<std::string> questions()
    {
        std::lock_guard<std::mutex> g(mutex_);
        return questions_;
    }

private:
    // Writes v in network byte order, high byte first.
    static void Put16(std::string* out, uint16_t v)
    {
        out->push_back(static_cast<char>(v >> 8));
        out->push_back(static_cast<char>(v & 0xff));
    }
    // Writes uncompressed labels, each preceded by its length: "a.example.test" becomes 1 "a", 7
    // "example", 4 "test", then a zero byte.
    static void PutName(std::string* out, const std::string& name)
    {
        size_t start = 0;
        while (start < name.size()) {
            size_t dot = name.find('.', start);
            if (dot == std::string::npos)
                dot = name.size();
            out->push_back(static_cast<char>(dot - start));
            out->append(name, start, dot - start);
            start = dot + 1;
        }
        out->push_back('\0');
    }

    void Run()
    {
        unsigned char buf[1500];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) != 1)
                continue;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            // 17 bytes is the smallest query: 12 header bytes, one zero byte for the root name and
            // 4 bytes of type and class.
            if (n < 17)
                continue;
            // Question: name labels from offset 12, then type and class.
            size_t pos = 12;
            std::string name;
            while (pos < static_cast<size_t>(n) && buf[pos] != 0) {
                if (!name.empty())
                    name += ".";
                name.append(reinterpret_cast<char*>(buf + pos + 1), buf[pos]);
                pos += buf[pos] + 1;
            }
            // Steps over the zero byte that ends the name.
            pos += 1;
            if (pos + 4 > static_cast<size_t>(n))
                continue;
            // Only the type is read; the class after it is ignored.
            const uint16_t type = static_cast<uint16_t>(buf[pos] << 8 | buf[pos + 1]);
            const size_t question_end = pos + 4;
            std::string answers;
            int count = 0;
            {
                std::lock_guard<std::mutex> g(mutex_);
                // A name with no records yields count 0 and so the name error reply below.
                questions_.push_back((type == 33 ? "SRV " : type == 1 ? "A " : "OTHER ") + name);
                if (type == 33) {
                    for (const auto& s : srv_[name]) {
                        std::string rdata;
                        Put16(&rdata, s.priority);
                        Put16(&rdata, s.weight);
                        Put16(&rdata, s.port);
                        PutName(&rdata, s.target);
                        // A pointer to offset 12, where the reply repeats the question's name: the
                        // 2 ID bytes plus five 16-bit fields make a 12-byte header.
                        Put16(&answers, 0xc00c);
                        // Each record has type, class, a fixed TTL, data length and data.
                        Put16(&answers, 33);
                        Put16(&answers, 1);
                        answers += std::string("\0\0\0\x3c", 4);
                        Put16(&answers, static_cast<uint16_t>(rdata.size()));
                        answers += rdata;
                        ++count;
                    }
                } else if (type == 1) {
                    for (const auto& ip : a_[name]) {
                        in_addr a{};
                        // inet_pton stores the address in network order, so its 4 bytes are
                        // appended unchanged.
                        inet_pton(AF_INET, ip.c_str(), &a);
                        Put16(&answers, 0xc00c);
                        Put16(&answers, 1);
                        Put16(&answers, 1);
                        answers += std::string("\0\0\0\x3c", 4);
                        Put16(&answers, 4);
                        answers.append(reinterpret_cast<char*>(&a), 4);
                        ++count;
                    }
                }
            }
            // The reply repeats the query's 2-byte ID so the resolver can match it.
            std::string reply(reinterpret_cast<char*>(buf), 2);
            Put16(&reply, count > 0 ? 0x8180 : 0x8183);  // answer, or name error
            Put16(&reply, 1);
            // One question, count answers, no authority or extra records.
            Put16(&reply, static_cast<uint16_t>(count));
            Put16(&reply, 0);
            Put16(&reply, 0);
            reply.append(reinterpret_cast<char*>(buf + 12), question_end - 12);
            reply += answers;
            // The reply goes back to the sender's address and port.
            sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::map<std::string, std::vector<Srv>> srv_;
    std::map<std::string, std::vector<std::string>> a_;
    std::vector<std::string> questions_;
};

}  // namespace orvale::sip::test
