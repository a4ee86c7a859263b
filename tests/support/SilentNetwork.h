#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <thread>
#include <vector>

/** A network that takes a request and never answers, on this machine only: what a laptop on a
    train, a captive portal or a firewall that drops packets gives a client.

    - silentHandshake: a service on 127.0.0.1 that accepts the connection and never answers
      the TLS handshake.
    - fullAcceptQueue: a service on 127.0.0.1 whose accept queue is full, so the kernel drops
      every new connection request and the client keeps retrying.
    - silentNameServer: a name server on a 127.x.y.z address that takes look-ups and never
      answers; this process's /etc/resolv.conf names only it. That is a bind mount, made only
      when this process has a mount namespace of its own (never the machine's). */
class SilentNetwork
{
public:
    enum class Kind
    {
        silentHandshake,
        fullAcceptQueue,
        silentNameServer
    };

    /** The services listen on the port given, or on a free one. */
    explicit SilentNetwork (Kind kind, int servicePort = 0);
    ~SilentNetwork();

    SilentNetwork (const SilentNetwork&) = delete;
    SilentNetwork& operator= (const SilentNetwork&) = delete;

    /** What the setting-up failed on; empty when the network is ready. */
    juce::String problem() const { return failure; }

    /** The update service's host as the notice takes it: "127.0.0.1:port", or a name that only
        the silent name server is asked about. */
    juce::String host() const { return serviceHost; }

    /** Waits, at most timeoutMs, until a request is being held: its TLS handshake unanswered,
        its connection request dropped and sent again, or its name look-up unanswered. */
    bool waitUntilHolding (int timeoutMs = 30000);

    /** Lets every held request, and every later one, fail at once: connections are closed,
        look-ups are answered that the name does not exist. */
    void release();

    /** The service's connections that reached it so far (silentHandshake), taken and held
        unanswered like the first. */
    int takeHeldConnections();

    static const char* nameOf (Kind kind);

private:
    struct HeldLookUp
    {
        std::vector<unsigned char> query;
        std::vector<unsigned char> from;   // the asker's address
    };

    void setUpService (int backlog, int servicePort);
    void setUpNameServer();
    bool someConnectionRequestIsDropped() const;
    void answerLookUps();
    bool takeLookUp (HeldLookUp& lookUp) const;

    Kind kind;
    juce::String failure, serviceHost;
    int listener = -1, nameServer = -1;
    int port = 0;
    std::vector<int> heldConnections;    // accepted, or the connection that fills the queue
    std::vector<HeldLookUp> heldLookUps;  // taken off the name server's socket, to be answered on release
    juce::File resolvConf;
    bool mounted = false;
    std::atomic<bool> stopAnswering { false };
    std::thread answering;
};
