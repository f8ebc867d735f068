// The JSON data channel: SetData / GetData and the settings behind its keys.

#include <string>

#include "dashorvex/dashorvex.h"
#include "dashorvex/json_utils.h"
#include "platform/log.h"

namespace orvex {

namespace {

constexpr const char* kMaxBandwidthKey = "max-bandwidth";
constexpr const char* kMpegHMetadataKey = "mpegh-metadata";
// This key has a getter but no setter, so SetData treats it as unknown and returns false for it,
// while GetData answers it.
constexpr const char* kDashStreamInfoKey = "dash-stream-info";

// Log lines quote at most this much of what the application sent.
constexpr size_t kLoggedTextMax = 256;

// Cuts by bytes, not characters: a text of 300 bytes becomes its first 256 followed by "...(300
// bytes)", and one of exactly 256 comes back whole. The cut can fall inside a multi-byte
// character, so the result is meant for log lines only.
std::string Quoted(const std::string& text) {
  if (text.size() <= kLoggedTextMax) return text;
  return text.substr(0, kLoggedTextMax) + "...(" + std::to_string(text.size()) + " bytes)";
}

void LogInvalid(const std::string& text, const std::string& reason) {
  LOG_ERROR("json not valid:%s", text.c_str());
  LOG_ERROR("refused because: %s", reason.c_str());
}

// The text answers are handed back inside double quotes, as the
// application's parsers of this channel expect.
Json::Value QuotedAnswer(const std::string& text) { return Json::Value("\"" + text + "\""); }

bool InState(State state, std::initializer_list<State> allowed) {
  for (State s : allowed)
    if (s == state) return true;
  return false;
}

}  // namespace

// Builds the table in a local and moves it in under data_mutex_, so a concurrent SetData finds
// either the old table or the complete new one. The lambdas capture this, so the table must not be
// used after the player is gone.
void DashPlayer::InitDataSetter() {
  DataSetters setters;
  setters[kMaxBandwidthKey] = [this](const Json::Value& value) {
    int bandwidth = 0;
    std::string error;
    if (!utils::JsonToBandwidth(value, &bandwidth, &error)) {
      LOG_ERROR("%s refused: %s", kMaxBandwidthKey, error.c_str());
      return false;
    }
    return SetMaxBandwidth(bandwidth);
  };
  setters[kMpegHMetadataKey] = [this](const Json::Value& value) {
    std::string text;
    std::string error;
    if (!utils::JsonToText(value, &text, &error)) {
      LOG_ERROR("%s refused: %s", kMpegHMetadataKey, error.c_str());
      return false;
    }
    return SetMpegHMetadata(std::move(text));
  };
  MutexLock lock(data_mutex_);
  data_setters_ = std::move(setters);
}

void DashPlayer::InitDataGetter() {
  DataGetters getters;
  getters[kMaxBandwidthKey] = [this](Json::Value& answer) {
    int bandwidth = -1;
    if (!GetMaxBandwidth(bandwidth)) return false;
    answer = Json::Value(bandwidth);
    return true;
  };
  getters[kMpegHMetadataKey] = [this](Json::Value& answer) {
    std::string text;
    if (!GetMpegHMetadata(text)) return false;
    answer = QuotedAnswer(text);
    return true;
  };
  // The source is tested here because, unlike the bandwidth and metadata getters, this one goes to
  // it directly and has no state check in between.
  getters[kDashStreamInfoKey] = [this](Json::Value& answer) {
    if (!tracksource_) {
      LOG_ERROR("%s: no track source", kDashStreamInfoKey);
      return false;
    }
    std::string info;
    if (!tracksource_->GetDashStreamInfo(info)) return false;
    answer = QuotedAnswer(info);
    return true;
  };
  MutexLock lock(data_mutex_);
  data_getters_ = std::move(getters);
}

// Keys are applied one by one and independently. A refused or unknown key makes the result false,
// but the others are still applied and nothing is rolled back: with one known and one unknown key,
// the known one reaches its setter and the call still returns false.
bool DashPlayer::SetData(std::string data) {
  DASHORVEX_CALL_SCOPE(false);
  LOG_ENTER;
  LOG_INFO("data size%zu", data.size());
  // The excerpt has to be taken before data is moved into the parser, as LogInvalid needs it
  // afterwards.
  const std::string logged = Quoted(data);
  utils::JsonUtils json(std::move(data));
  bool ret = json.Valid();
  if (!ret) LogInvalid(logged, json.Error());
  for (const std::string& key : json.GetKeys()) {
    DataSetter setter;
    {
      // The setter is copied out and run after the lock is released, so data_mutex_ is not held
      // while it calls into the source or renderer.
      MutexLock lock(data_mutex_);
      auto it = data_setters_.find(key);
      if (it != data_setters_.end()) setter = it->second;
    }
    if (!setter) {
      LOG_ERROR("json contains unknown key:%s", Quoted(key).c_str());
      ret = false;
      continue;
    }
    if (!setter(json.GetAny(key))) ret = false;
  }
  return ret;
}

// data is both request and answer: its keys say what is wanted, and the text is replaced by the
// same object with values filled in. Keys that are unknown or whose getter fails are removed. The
// text is rewritten even when the result is false, so a caller can still use the answers that
// remain.
bool DashPlayer::GetData(std::string& data) {
  DASHORVEX_CALL_SCOPE(false);
  LOG_ENTER;
  utils::JsonUtils json(data);
  bool ret = json.Valid();
  if (!ret) LogInvalid(Quoted(data), json.Error());
  // One answer value for all keys: each getter overwrites it.
  Json::Value answer;
  for (const std::string& key : json.GetKeys()) {
    DataGetter getter;
    {
      MutexLock lock(data_mutex_);
      auto it = data_getters_.find(key);
      if (it != data_getters_.end()) getter = it->second;
    }
    if (!getter) {
      json.RemoveEntry(key);
      LOG_ERROR("json contains unknown key:%s", Quoted(key).c_str());
      ret = false;
      continue;
    }
    // Stored only on success: after a failed getter the shared answer may still hold the previous
    // key's value.
    if (getter(answer)) {
      json.SetAny(key, answer);
    } else {
      json.RemoveEntry(key);
      ret = false;
    }
  }
  data = json.WriteValue() + "\n";
  LOG_INFO("Result:%s", Quoted(data).c_str());
  return ret;
}

bool DashPlayer::SetMaxBandwidth(int bandwidth) {
  const State state = GetState();
  // The test is membership in this list, not an order of states. kTrackSourceReady is enough
  // because only the source is needed, not a prepared renderer.
  if (!InState(state, {State::kTrackSourceReady, State::kReady, State::kPlaying, State::kPaused}) ||
      !tracksource_) {
    LOG_ERROR("durave state error: state < kTrackSourceReady");
    return false;
  }
  return tracksource_->SetMaxBandwidth(bandwidth);
}

bool DashPlayer::GetMaxBandwidth(int& bandwidth) {
  const State state = GetState();
  if (!InState(state, {State::kTrackSourceReady, State::kReady, State::kPlaying, State::kPaused}) ||
      !tracksource_) {
    LOG_ERROR("durave state error: state < kTrackSourceReady");
    return false;
  }
  return tracksource_->GetMaxBandwidth(bandwidth);
}

bool DashPlayer::SetMpegHMetadata(std::string text) {
  const State state = GetState();
  // Narrower than GetMpegHMetadata, which also answers in kReady: metadata can be read there but
  // not yet set.
  if (!InState(state, {State::kPlaying, State::kPaused}) || !trackrenderer_) {
    LOG_ERROR("Invalid State , current %d", static_cast<int>(state));
    return false;
  }
  return trackrenderer_->SetMpegHMetadata(std::move(text));
}

bool DashPlayer::GetMpegHMetadata(std::string& text) {
  const State state = GetState();
  if (!InState(state, {State::kReady, State::kPlaying, State::kPaused}) || !trackrenderer_) {
    LOG_ERROR("Invalid State , current %d", static_cast<int>(state));
    return false;
  }
  return trackrenderer_->GetMpegHMetadata(text);
}

}  // namespace orvex
