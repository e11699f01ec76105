// Times SendServiceRequest against a bare libcurl GET (a new easy handle per
// request, same URL) on one loopback HTTP server, in the same run.
//
//   bench_http_exchange [N]     N requests of each kind (default 2000)

#include "service/http_exchange.h"

#include <QString>

#include <curl/curl.h>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <algorithm>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// libcurl write callback: appends each chunk to the std::string given as CURLOPT_WRITEDATA.
// Returning the full byte count tells libcurl every byte was taken; a smaller return would make
// curl_easy_perform fail the transfer.
size_t Collect(char* data, size_t size, size_t count, void* userdata)
{
    static_cast<std::string*>(userdata)->append(data, size * count);
    return size * count;
}

// A fresh easy handle per call means no connection reuse between requests. The result is true only
// when curl_easy_perform gives CURLE_OK, whatever the HTTP status.
bool BareGet(const std::string& url, std::string& body)
{
    CURL* curl = curl_easy_init();
    if (!curl)
        return false;
    // Cleared first so the body holds only this response, not the one before it.
    body.clear();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return rc == CURLE_OK;
}

}  // namespace

int main(int argc, char** argv)
{
    // N is at least 10, so each of the 10 rounds gets at least one request. For example, "abc"
    // gives atoi 0 and so 10, and "25" gives 25.
    const int n = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
    constexpr int kRounds = 10;
    const std::string kAnswer = "Y,2592000,10.0.0.1,1,vpn.example";

    httplib::Server server;
    server.set_tcp_nodelay(true);
    // Every GET on /app/ gets the same fixed body whatever its query. The handler reads kAnswer by
    // reference, which stays alive until after the server stops.
    server.Get("/app/", [&](const httplib::Request&, httplib::Response& res) { res.set_content(kAnswer, "text/plain"); });
    // Binding first to a port the system picks lets the URL be built before the listen loop
    // starts. A non-positive port means the bind failed.
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::fprintf(stderr, "cannot listen on loopback\n");
        return 1;
    }
    std::thread serving([&] { server.listen_after_bind(); });
    // Waits until the listen loop runs, so the first warm-up request is not refused.
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/app/?m=ping&uid=demo";
    const QString qurl = QString::fromStdString(url);

    // Warm up both paths, and check they see the same answer.
    QString answer;
    std::string body;
    for (int i = 0; i < 50; ++i) {
        tulgo::SendServiceRequest(qurl, answer);
        BareGet(url, body);
    }
    // Only the last answer of each kind is compared, after all 50 warm-up requests.
    if (answer.toStdString() != kAnswer || body != kAnswer) {
        std::fprintf(stderr, "unexpected answers: \"%s\" / \"%s\"\n", answer.toStdString().c_str(), body.c_str());
        return 1;
    }

    // Interleaved rounds, so both kinds see the same machine load.
    Clock::duration service{};
    Clock::duration bare{};
    int failures = 0;
    // Integer division drops the remainder. For example, N=2005 gives 200 per round and 2000 in
    // total, and the means are divided by that total.
    const int perRound = n / kRounds;
    for (int round = 0; round < kRounds; ++round) {
        auto start = Clock::now();
        for (int i = 0; i < perRound; ++i) {
            // Cleared first so an answer left over from the previous request cannot count as this
            // one's.
            answer.clear();
            tulgo::SendServiceRequest(qurl, answer);
            // A service request counts as failed when the length of its answer differs from
            // kAnswer's; the content is not compared in these rounds.
            failures += answer.size() != static_cast<qsizetype>(kAnswer.size());
        }
        service += Clock::now() - start;
        start = Clock::now();
        for (int i = 0; i < perRound; ++i)
            failures += !BareGet(url, body);
        bare += Clock::now() - start;
    }

    // stop must come before join: listen_after_bind returns only once the server is stopped, so
    // joining first would wait forever.
    server.stop();
    serving.join();
    curl_global_cleanup();

    const int total = perRound * kRounds;
    const double serviceUs = std::chrono::duration<double, std::micro>(service).count() / total;
    const double bareUs = std::chrono::duration<double, std::micro>(bare).count() / total;
    std::printf("requests of each kind:      %d (loopback, new connection each)\n", total);
    std::printf("SendServiceRequest mean:    %.1f us\n", serviceUs);
    std::printf("bare libcurl GET mean:      %.1f us\n", bareUs);
    // A ratio above 1 means SendServiceRequest is slower than the bare GET.
    std::printf("ratio (service / bare):     %.3f (goal <= 1.2)\n", serviceUs / bareUs);
    if (failures)
        std::printf("failed requests:            %d\n", failures);
    // The exit status is 1 when any request failed, even though the times are still printed.
    return failures ? 1 : 0;
}
