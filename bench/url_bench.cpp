// URL parsing and field access against libcurl's URL API.
#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include <vector>

#include "orvutil/url_parser.h"

namespace {

const std::vector<const char *> kUrls = {
    "http://cal.example.com/calendars/user1/home.ics",
    "http://alice:secret@cal.example.com:8080/wcap/fetchcomponents_by_range.wcap?id=123&dtstart=20261121T000000Z&"
    "dtend=20261130T000000Z&fmt-out=text/calendar",
    "http://10.0.0.12:5730/login.wcap?user=bob&password=x&fmt-out=text/xml#top",
    "http://calendar.internal.example.org/users/carol/events/2026/11/21/meeting-notes.html",
    "http://h:80/search?q=team+meeting&page=2&sort=date&order=desc&lang=en",
};

void BM_orv_url(benchmark::State &state) {
    for (auto _ : state) {
        for (const char *text : kUrls) {
            URL *url = URLCreate(text);
            benchmark::DoNotOptimize(URLGetHost(url));
            benchmark::DoNotOptimize(URLGetPort(url));
            benchmark::DoNotOptimize(URLGetCSID(url));
            benchmark::DoNotOptimize(URLGetParams(url));
            URLFree(url);
        }
    }
}

void BM_curl_url(benchmark::State &state) {
    for (auto _ : state) {
        for (const char *text : kUrls) {
            CURLU *h = curl_url();
            curl_url_set(h, CURLUPART_URL, text, 0);
            for (CURLUPart part : {CURLUPART_HOST, CURLUPART_PORT, CURLUPART_PATH, CURLUPART_QUERY}) {
                char *value = nullptr;
                if (curl_url_get(h, part, &value, 0) == CURLUE_OK) {
                    benchmark::DoNotOptimize(value);
                    curl_free(value);
                }
            }
            curl_url_cleanup(h);
        }
    }
}

}  // namespace

BENCHMARK(BM_orv_url);
BENCHMARK(BM_curl_url);
BENCHMARK_MAIN();
