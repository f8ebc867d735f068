/*
 * Plays back a stored DASH fixture as a live stream: media segments become fetchable over HTTP as
 * the clock passes their end, and answer 404 once they fall well behind the time-shift window.
 * Start reads the fixture into memory, starts the HTTP server, fixes the availability start time
 * and publishes once before launching the publisher thread. On each tick that thread publishes the
 * due segments, the time document and a newly rendered manifest. The manifest is built from the
 * same edge that decides which segments are out. One mutex guards the publishing state shared by
 * the thread and the test's calls; PublishOnce and the period renderer take it themselves, so
 * neither may be called with it held.
 */
#include "support/live_simulator.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>

#include "support/test_env.h"

namespace orvex {
namespace testing {
namespace {

// Returns the empty string both for a missing attribute and for an empty one. The name must follow
// whitespace or the start of the text, so asking for "d" does not pick up the value of id="3".
std::string Attr(const std::string& attributes, const std::string& name) {
  std::smatch match;
  const std::regex re("(^|\\s)" + name + "=\"([^\"]*)\"");
  return std::regex_search(attributes, match, re) ? match[2].str() : std::string();
}

bool ReadFile(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream out;
  out << in.rdbuf();
  bytes = out.str();
  return true;
}

// Replaces the first occurrence only and returns the text unchanged if there is none.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// xs:dateTime in UTC; with milliseconds unless `whole_seconds`.
std::string DateTime(int64_t epoch_ms, bool whole_seconds) {
  // Integer division splits the time: 5042 ms gives second 5 and, with milliseconds on, the text
  // 1970-01-01T00:00:05.042Z.
  std::time_t seconds = static_cast<std::time_t>(epoch_ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[40];
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = text;
  if (!whole_seconds) {
    char ms[8];
    std::snprintf(ms, sizeof(ms), ".%03d", static_cast<int>(epoch_ms % 1000));
    out += ms;
  }
  return out + "Z";
}

// Writes seconds with three decimals: 1500 ms becomes PT1.500S.
std::string Duration(std::chrono::milliseconds d) {
  char text[32];
  std::snprintf(text, sizeof(text), "PT%.3fS", static_cast<double>(d.count()) / 1000.0);
  return text;
}

}  // namespace

LiveSimulator::LiveSimulator() : LiveSimulator(Options()) {}

LiveSimulator::LiveSimulator(Options options)
    : options_(options), fixture_dir_(FixturePath("dash/long")) {
  // No directory behind the server: everything it serves is published here,
  // so a segment not yet available really answers 404.
  server_ = std::make_unique<HttpServer>(fixture_dir_ + "/.none");
}

LiveSimulator::~LiveSimulator() { Stop(); }

// Walks AdaptationSet, Representation and S elements with regular expressions and loads every init
// and media segment into memory, so publishing later needs no disk access. An unreadable file or a
// Representation without segments fails the load. The attributes timescale, startNumber and d must
// be present, because std::stoll and std::stoi throw on the empty string Attr returns for a
// missing one.
bool LiveSimulator::LoadFixture() {
  std::string manifest;
  if (!ReadFile(fixture_dir_ + "/manifest.mpd", manifest)) {
    std::cerr << "live simulator: no fixture at " << fixture_dir_ << "\n";
    return false;
  }
  // [\s\S] is used because a dot does not match line breaks here, and the lazy *? ends each match
  // at the nearest closing tag instead of the last one.
  const std::regex set_re("<AdaptationSet([^>]*)>([\\s\\S]*?)</AdaptationSet>");
  const std::regex rep_re("<Representation([^>]*)>([\\s\\S]*?)</Representation>");
  const std::regex template_re("<SegmentTemplate([^>]*)>");
  // Requiring "/>" keeps this from matching the opening SegmentTimeline tag, which also begins
  // with "<S".
  const std::regex s_re("<S([^>]*)/>");
  const std::regex extra_re("<AudioChannelConfiguration[^>]*/>");
  for (std::sregex_iterator set(manifest.begin(), manifest.end(), set_re), end; set != end;
       ++set) {
    const std::string set_attributes = (*set)[1].str();
    // The nested iterators point into these strings, so each needs a named copy that outlives its
    // loop. The default-constructed "end" serves all three loops.
    const std::string set_body = (*set)[2].str();
    for (std::sregex_iterator r(set_body.begin(), set_body.end(), rep_re); r != end; ++r) {
      Representation rep;
      rep.attributes = (*r)[1].str();
      const std::string body = (*r)[2].str();
      rep.id = Attr(rep.attributes, "id");
      rep.content_type = Attr(set_attributes, "contentType");
      rep.lang = Attr(set_attributes, "lang");
      std::smatch extra;
      if (std::regex_search(body, extra, extra_re)) rep.extra = extra[0].str();
      std::smatch templ;
      // The template is looked up inside the Representation; one placed on the AdaptationSet is
      // not found and fails the load.
      if (!std::regex_search(body, templ, template_re)) return false;
      const std::string t_attributes = templ[1].str();
      rep.timescale = std::stoll(Attr(t_attributes, "timescale"));
      const std::string media = Attr(t_attributes, "media");
      const std::string init = Attr(t_attributes, "initialization");
      int number = std::stoi(Attr(t_attributes, "startNumber"));
      // Segment names are made by replacing exactly this placeholder, so any other number format
      // is rejected.
      if (media.find("$Number%05d$") == std::string::npos || rep.timescale <= 0) return false;
      rep.init_path = "/live/" + Replace(init, "$RepresentationID$", rep.id);
      // Dropping the six characters of "/live/" turns the served path back into a name relative to
      // the fixture directory.
      if (!ReadFile(fixture_dir_ + "/" + rep.init_path.substr(6), rep.init_bytes)) return false;
      int64_t t = 0;
      for (std::sregex_iterator s(body.begin(), body.end(), s_re); s != end; ++s) {
        const std::string s_attributes = (*s)[1].str();
        // An S without t starts where the previous one ended, since t is carried on by the loop
        // below.
        if (!Attr(s_attributes, "t").empty()) t = std::stoll(Attr(s_attributes, "t"));
        const int64_t d = std::stoll(Attr(s_attributes, "d"));
        const std::string r_text = Attr(s_attributes, "r");
        // r counts repeats after the first segment: d=2000 with r=2 yields three segments, at t,
        // t+2000 and t+4000.
        const int repeat = r_text.empty() ? 0 : std::stoi(r_text);
        for (int i = 0; i <= repeat; ++i, t += d, ++number) {
          char digits[16];
          std::snprintf(digits, sizeof(digits), "%05d", number);
          Segment segment;
          segment.path = "/live/" + Replace(Replace(media, "$RepresentationID$", rep.id),
                                            "$Number%05d$", digits);
          if (!ReadFile(fixture_dir_ + "/" + segment.path.substr(6), segment.bytes)) {
            std::cerr << "live simulator: missing " << segment.path << "\n";
            return false;
          }
          segment.start = t;
          segment.duration = d;
          rep.segments.push_back(std::move(segment));
        }
      }
      if (rep.segments.empty()) return false;
      // The longest Representation decides, counted in nominal segment lengths and not in the
      // summed durations.
      content_end_ms_ = std::max<int64_t>(
          content_end_ms_, static_cast<int64_t>(rep.segments.size()) * kSegmentMs);
      reps_.push_back(std::move(rep));
    }
  }
  return !reps_.empty();
}

// The server must be running before the first publish, because the manifest embeds a URL with its
// port. Publishing once before returning means a client can fetch the manifest right away. Calling
// it while running does nothing and returns true.
bool LiveSimulator::Start() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_) return true;
  }
  if (!LoadFixture()) {
    std::cerr << "live simulator: the fixture could not be read\n";
    return false;
  }
  if (!server_->Start()) return false;
  // The Date header tells the same time as /time.
  server_->SetDateOffset(options_.clock_offset);
  // Whole seconds: the simplest availabilityStartTime any parser reads.
  ast_ms_ = (ServerNowMs() - options_.edge_at_start.count()) / 1000 * 1000;
  for (const auto& rep : reps_) server_->SetContent(rep.init_path, rep.init_bytes, "video/mp4");
  PublishOnce(ServerNowMs());
  std::lock_guard<std::mutex> lock(mutex_);
  running_ = true;
  // Cleared before the thread starts, or the loop would exit at once. The new thread waits for
  // this lock until Start returns.
  stopping_ = false;
  publisher_ = std::async(std::launch::async, [this] {
    HttpServer::NameThisThread();
    PublishLoop();
  });
  return true;
}

// May be called repeatedly or without Start: the future is moved out, so a later call finds none
// to wait for. The server stops last, after the publisher has finished using it.
void LiveSimulator::Stop() {
  std::future<void> publisher;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    running_ = false;
    publisher = std::move(publisher_);
  }
  stop_cv_.notify_all();
  // Waits without holding the mutex, since the publisher needs it to see stopping_ and leave its
  // loop.
  if (publisher.valid()) publisher.wait();
  server_->Stop();
}

void LiveSimulator::PublishLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    // The tick is the simulator's clock resolution, not a wait for an event.
    stop_cv_.wait_for(lock, kTick, [this] { return stopping_; });
    if (stopping_) break;
    // PublishOnce locks the same non-recursive mutex, so keeping it here would deadlock. A stop
    // arriving meanwhile is noticed once the lock is taken again.
    lock.unlock();
    PublishOnce(ServerNowMs());
    lock.lock();
  }
}

// End of the zero-based segment k, in ms since the availability start. Number addressing uses the
// nominal length, because the client can only compute from the fixed duration in the template.
// Timeline addressing uses the real times: start 88064 plus duration 88064 at timescale 44100
// gives 3993 ms.
int64_t LiveSimulator::SegmentEndMs(const Representation& rep, size_t k) const {
  if (options_.addressing == Addressing::kNumber)
    return static_cast<int64_t>(k + 1) * kSegmentMs;
  const Segment& s = rep.segments[k];
  return (s.start + s.duration) * 1000 / rep.timescale;
}

// The caller must hold mutex_, which guards stopped_edge_ms_. A negative value there means
// publishing has not been stopped; otherwise the edge stays at the stop point however far the
// clock runs.
int64_t LiveSimulator::PublishedEdgeMs(int64_t now_ms) const {
  const int64_t edge = now_ms - ast_ms_;
  return stopped_edge_ms_ >= 0 ? std::min(edge, stopped_edge_ms_) : edge;
}

void LiveSimulator::StopPublishing(bool as_static) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the first call freezes the edge; a later call can still change whether the manifest is
    // static. The publisher thread keeps ticking, so the time document stays current.
    if (stopped_edge_ms_ < 0) stopped_edge_ms_ = ServerNowMs() - ast_ms_;
    ended_static_ = as_static;
  }
  PublishOnce(ServerNowMs());
}

// Holds back only the manifest; segments and the time document go on being published. After
// release, the manifest is renewed by the next publish.
void LiveSimulator::HoldManifest(bool hold) {
  std::lock_guard<std::mutex> lock(mutex_);
  manifest_held_ = hold;
}

// Segments go out before the manifest, so that a segment the new manifest lists can already be
// fetched.
void LiveSimulator::PublishOnce(int64_t now_ms) {
  bool held = false;
  int64_t edge = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held = manifest_held_;
    edge = PublishedEdgeMs(now_ms);
  }
  const int64_t early = static_cast<int64_t>(options_.availability_time_offset * 1000);
  const int64_t window = options_.time_shift_buffer_depth.count();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& rep : reps_) {
      for (size_t k = 0; k < rep.segments.size(); ++k) {
        Segment& s = rep.segments[k];
        const int64_t end = SegmentEndMs(rep, k);
        // With 2000 ms segments, no early offset, a 10000 ms window and the edge at 20500,
        // segments ending by 20000 are published and those ending before 8500 are withdrawn. The
        // flags make each happen once per segment instead of on every tick.
        if (!s.published && end - early <= edge) {
          server_->SetContent(s.path, s.bytes, "video/mp4");
          s.published = true;
        }
        // A segment more than one segment behind the window is gone.
        if (!s.withdrawn && end < edge - window - kSegmentMs) {
          // The server offers no call to remove content, so a 404 fault on the path stands in for
          // deletion.
          server_->SetFault(s.path, {HttpServer::Fault::kNotFound});
          s.withdrawn = true;
        }
      }
    }
  }
  server_->SetContent(kTimePath, DateTime(now_ms, false), "text/plain");
  if (!held) server_->SetContent(kManifestPath, RenderManifest(now_ms), "application/dash+xml");
}

// The caller must hold mutex_, since the timeline branch reads the published edge. Segment k is
// announced as number k + 1, and the file names are fixed here, so the fixture has to use the same
// names and number from 1.
std::string LiveSimulator::RenderTemplate(const Representation& rep, int64_t now_ms,
                                          int64_t period_start_ms) const {
  const std::string media = "chunk-stream$RepresentationID$-$Number%05d$.m4s";
  const std::string init = "init-stream$RepresentationID$.m4s";
  std::ostringstream out;
  out << "<SegmentTemplate timescale=\"" << rep.timescale << "\" initialization=\"" << init
      << "\" media=\"" << media << "\"";
  if (options_.availability_time_offset > 0)
    out << " availabilityTimeOffset=\"" << options_.availability_time_offset << "\"";
  if (options_.addressing == Addressing::kNumber) {
    // For a period starting at 60000 ms with 2000 ms segments, numbering begins at 31. At
    // timescale 90000 the presentation offset is 5400000, which maps that media time to the
    // period's start.
    out << " startNumber=\"" << period_start_ms / kSegmentMs + 1 << "\"";
    if (period_start_ms > 0)
      out << " presentationTimeOffset=\"" << period_start_ms * rep.timescale / 1000 << "\"";
    out << " duration=\"" << 2 * rep.timescale << "\"/>";
    return out.str();
  }
  // The timeline lists what is available now and still in the window.
  const int64_t edge = PublishedEdgeMs(now_ms);
  const int64_t early = static_cast<int64_t>(options_.availability_time_offset * 1000);
  const int64_t window_start = edge - options_.time_shift_buffer_depth.count();
  // first equal to the segment count means nothing was found yet.
  size_t first = rep.segments.size(), last = 0;
  for (size_t k = 0; k < rep.segments.size(); ++k) {
    const int64_t end = SegmentEndMs(rep, k);
    // Stopping here relies on segments being in time order. With 2000 ms segments, the edge at
    // 20500 and a 10000 ms window, k = 5 to 9 are listed and startNumber is 6.
    if (end - early > edge) break;
    if (end <= window_start) continue;
    if (first == rep.segments.size()) first = k;
    last = k;
  }
  if (first == rep.segments.size()) {
    out << " startNumber=\"1\"><SegmentTimeline/></SegmentTemplate>";
    return out.str();
  }
  out << " startNumber=\"" << first + 1 << "\"><SegmentTimeline>";
  // Groups equal durations into one S: 2000, 2000, 2000, 1500 become d=2000 r=2 and then d=1500.
  // Only the first S carries t, so the listed segments have to be contiguous.
  for (size_t k = first; k <= last;) {
    size_t run = k;
    while (run + 1 <= last && rep.segments[run + 1].duration == rep.segments[k].duration) ++run;
    out << "<S";
    if (k == first) out << " t=\"" << rep.segments[k].start << "\"";
    out << " d=\"" << rep.segments[k].duration << "\"";
    if (run > k) out << " r=\"" << run - k << "\"";
    out << "/>";
    k = run + 1;
  }
  out << "</SegmentTimeline></SegmentTemplate>";
  return out.str();
}

// Takes mutex_ only for the brief read of the stop state and releases it before RenderPeriod,
// which locks it again.
std::string LiveSimulator::RenderManifest(int64_t now_ms) const {
  bool ended = false;
  int64_t end_ms = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ended = ended_static_;
    // What was published: whole segments up to where the publisher stopped.
    end_ms = stopped_edge_ms_ / kSegmentMs * kSegmentMs;
  }
  std::ostringstream out;
  out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      << "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" "
         "profiles=\"urn:mpeg:dash:profile:isoff-live:2011\" type=\""
      << (ended ? "static" : "dynamic") << "\"\n"
      << "  availabilityStartTime=\"" << DateTime(ast_ms_, true) << "\" publishTime=\""
      << DateTime(now_ms, false) << "\"\n";
  if (ended)
    out << "  mediaPresentationDuration=\"" << Duration(std::chrono::milliseconds(end_ms)) << "\"";
  else
    out << "  minimumUpdatePeriod=\"" << Duration(options_.minimum_update_period) << "\"";
  out << " timeShiftBufferDepth=\"" << Duration(options_.time_shift_buffer_depth)
      << "\" suggestedPresentationDelay=\"" << Duration(options_.suggested_presentation_delay)
      << "\"\n  maxSegmentDuration=\"PT2S\" minBufferTime=\"PT2S\">\n";
  if (!options_.first_location.empty())
    out << "<Location>" << options_.first_location << "</Location><Location>" << ManifestUrl()
        << "</Location>\n";
  if (options_.with_service_description) {
    const ServiceDescription& sd = options_.service_description;
    out << "<ServiceDescription id=\"0\"><Latency target=\"" << sd.target_latency_ms
        << "\" min=\"" << sd.min_latency_ms << "\" max=\"" << sd.max_latency_ms
        << "\"/><PlaybackRate min=\"" << sd.min_rate << "\" max=\"" << sd.max_rate
        << "\"/></ServiceDescription>\n";
  }
  const int64_t split = options_.new_period_at.count();
  // The second period is announced one segment length before it begins; until then the first is
  // open-ended. For a split at 60000 ms and 2000 ms segments, both appear from 58000 on. A
  // duration of -1 leaves the attribute out.
  if (split > 0 && now_ms - ast_ms_ >= split - kSegmentMs) {
    out << RenderPeriod(now_ms, 0, 0, split) << RenderPeriod(now_ms, 1, split, -1);
  } else {
    out << RenderPeriod(now_ms, 0, 0, -1);
  }
  const char* scheme = options_.utc_timing == UtcTiming::kHttpIso
                           ? "urn:mpeg:dash:utc:http-iso:2014"
                           : "urn:mpeg:dash:utc:http-xsdate:2014";
  out << "<UTCTiming schemeIdUri=\"" << scheme << "\" value=\"" << server_->UrlFor(kTimePath)
      << "\"/>\n</MPD>\n";
  return out.str();
}

std::string LiveSimulator::RenderPeriod(int64_t now_ms, int id, int64_t start_ms,
                                       int64_t duration_ms) const {
  std::ostringstream out;
  out << "<Period id=\"" << id << "\" start=\"" << Duration(std::chrono::milliseconds(start_ms))
      << "\"";
  if (duration_ms >= 0)
    out << " duration=\"" << Duration(std::chrono::milliseconds(duration_ms)) << "\"";
  out << ">\n";
  // Each Representation gets its own AdaptationSet. Ids restart at 0 and follow the same order in
  // every period, so a track keeps its id across the split.
  int set_id = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& rep : reps_) {
      out << "<AdaptationSet id=\"" << set_id++ << "\" contentType=\"" << rep.content_type
          << "\" segmentAlignment=\"true\" startWithSAP=\"1\"";
      if (!rep.lang.empty()) out << " lang=\"" << rep.lang << "\"";
      // The captured attributes still begin with their leading whitespace, so no separator is
      // needed after the tag name.
      out << ">\n<Representation" << rep.attributes << ">" << rep.extra
          << RenderTemplate(rep, now_ms, start_ms) << "</Representation>\n</AdaptationSet>\n";
    }
  }
  out << "</Period>\n";
  return out.str();
}

std::string LiveSimulator::ManifestUrl() const { return server_->UrlFor(kManifestPath); }

int64_t LiveSimulator::LocalNowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Publishing and the manifest run on this shifted clock; Start gives the server's Date header the
// same offset.
int64_t LiveSimulator::ServerNowMs() const { return LocalNowMs() + options_.clock_offset.count(); }

int64_t LiveSimulator::AvailabilityStartMs() const { return ast_ms_; }

// Follows the clock even after StopPublishing, unlike PublishedEdgeMs, which stays at the frozen
// edge.
int64_t LiveSimulator::LiveEdgeMs() const { return ServerNowMs() - ast_ms_; }

int64_t LiveSimulator::ContentEndMs() const { return content_end_ms_; }

size_t LiveSimulator::ManifestRequests() const { return server_->RequestCount(kManifestPath); }

size_t LiveSimulator::TimeRequests() const { return server_->RequestCount(kTimePath); }

}  // namespace testing
}  // namespace orvex
