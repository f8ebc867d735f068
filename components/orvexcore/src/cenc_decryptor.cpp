/*
 * Implements a GStreamer element that decrypts Common Encryption buffers in place, with helpers
 * that register it, share a key session with a pipeline and make decoders strict behind it.
 * Negotiation swaps the encrypted caps for those of the media inside. For each protected buffer
 * the metadata is parsed, the initialization data is announced once, the session is asked for the
 * key, with a bounded wait if it is missing, and DecryptSample does the cipher work. Flushes and
 * the step down to READY raise a cancel flag that ends such a wait. RegisterDecryptor has to
 * succeed before the element can be created by name.
 */
#include "cenc_decryptor.h"

#include <gst/base/gstbasetransform.h>
#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "cenc_decrypt.h"
#include "platform/clearkey_session.h"
#include "platform/log.h"

namespace orvex {
namespace cenc {

namespace {

// The element's state. Streaming thread: the session lookups and `posted`;
// any thread: `cancel`; `mutex` guards the handle and the timeout, which the
// application thread sets (context, property).
struct State {
  // Atomic because the key wait watches it by reference while other threads set it without taking
  // the mutex.
  std::atomic<bool> cancel{false};
  std::mutex mutex;
  int handle = 0;                   // 0: no session known
  bool asked = false;               // need-context posted
  unsigned timeout_ms = kDefaultLicenseTimeoutMs;
  // End of variables protected by mutex.
  Scheme scheme = Scheme::kCenc;    // from the sink caps; streaming thread
  bool init_data_posted = false;    // streaming thread
};

// The parent must stay the first member: GObject treats a pointer to the instance as a pointer to
// its parent type.
struct Decryptor {
  GstBaseTransform parent;
  // Held by pointer because GObject zero-fills instance memory and runs no C++ constructors;
  // decryptor_init creates the state and Finalize deletes it.
  State* state;
};

struct DecryptorClass {
  GstBaseTransformClass parent_class;
};

// Numbering starts at 1 because GObject reserves property id 0.
enum { kPropHandle = 1, kPropTimeout };

#define ORVEX_DECRYPTOR(obj) (reinterpret_cast<Decryptor*>(obj))

// GLib hands a new element to other threads (the seeking one, the state
// change's) under its own locks, which ThreadSanitizer cannot see; the state
// pointer is written and read under this lock so the hand-over is one it
// sees too. Held for a pointer copy only.
std::mutex& StateMutex() {
  static std::mutex mutex;
  return mutex;
}

// The lock covers just the pointer read. The fields behind it follow their own rules, and the
// pointer stays valid until Finalize.
State* StateOf(gpointer self) {
  std::lock_guard<std::mutex> lock(StateMutex());
  return ORVEX_DECRYPTOR(self)->state;
}

// Generates decryptor_get_type and decryptor_parent_class, and expects decryptor_class_init and
// decryptor_init under exactly these names.
G_DEFINE_TYPE(Decryptor, decryptor, GST_TYPE_BASE_TRANSFORM)

// One structure per system with a plain string: how GStreamer's protection
// system selection reads a decryptor's template. The last one takes streams
// that name no system (no pssh box).
const char* const kSystems =
    "application/x-cenc, protection-system=(string)1077efec-c0b2-4d02-ace3-3c1e52e2fb4b; "
    "application/x-cenc, protection-system=(string)e2719d58-a985-b3c9-781a-b030af78d30e; "
    "application/x-cenc";

void SetCancel(Decryptor* self, bool cancel) {
  // The flag is stored before the wake-up so that a woken waiter finds it already set. Clearing it
  // needs no wake-up.
  StateOf(self)->cancel.store(cancel);
  if (cancel) platform::clearkey::Wake();
}

// Tells what the opposite pad can carry, given caps for the pad named by direction. Sink caps
// "application/x-cenc, original-media-type=video/x-h264, cipher-mode=cenc" become "video/x-h264";
// source caps are wrapped the other way round. The caller owns the result.
GstCaps* TransformCaps(GstBaseTransform*, GstPadDirection direction, GstCaps* caps,
                       GstCaps* filter) {
  GstCaps* out = gst_caps_new_empty();
  for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
    GstStructure* s = gst_structure_copy(gst_caps_get_structure(caps, i));
    if (direction == GST_PAD_SINK) {
      const char* original = gst_structure_get_string(s, "original-media-type");
      if (!gst_structure_has_name(s, "application/x-cenc")) {
        // Input of another kind has no output counterpart, so it adds nothing to the result.
        gst_structure_free(s);
        continue;
      }
      if (!original) {
        // Not negotiated yet (a template): any media may come out.
        gst_structure_free(s);
        gst_caps_unref(out);
        // ANY already covers whatever other structures could add, so the loop ends here.
        out = gst_caps_new_any();
        break;
      }
      // Renaming comes before the removal because `original` points into the field that is about
      // to be removed.
      gst_structure_set_name(s, original);
      gst_structure_remove_fields(s, "protection-system", "original-media-type", "cipher-mode",
                                  nullptr);
    } else {
      // The clear media name is saved in the field before the rename overwrites it.
      gst_structure_set(s, "original-media-type", G_TYPE_STRING, gst_structure_get_name(s),
                        nullptr);
      gst_structure_set_name(s, "application/x-cenc");
    }
    // The caps take ownership of the structure, so it is not freed on this path.
    gst_caps_append_structure(out, s);
  }
  if (filter) {
    // Intersecting with the filter first keeps the filter's order of preference.
    GstCaps* both = gst_caps_intersect_full(filter, out, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(out);
    out = both;
  }
  return out;
}

gboolean SetCaps(GstBaseTransform* trans, GstCaps* incaps, GstCaps*) {
  const GstStructure* s = gst_caps_get_structure(incaps, 0);
  const char* mode = gst_structure_get_string(s, "cipher-mode");
  // A missing or different mode selects kCenc. This is the fallback for samples whose own metadata
  // names no mode.
  StateOf(trans)->scheme =
      mode && std::strcmp(mode, "cbcs") == 0 ? Scheme::kCbcs : Scheme::kCenc;
  return TRUE;
}

gboolean SinkEvent(GstBaseTransform* trans, GstEvent* event) {
  Decryptor* self = ORVEX_DECRYPTOR(trans);
  // Cancelling comes before the event goes to the parent, since the streaming thread may be
  // sitting in a key wait that the flush has to break. FLUSH_STOP lifts the cancellation so later
  // samples can wait again.
  if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_START) SetCancel(self, true);
  if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) SetCancel(self, false);
  return GST_BASE_TRANSFORM_CLASS(decryptor_parent_class)->sink_event(trans, event);
}

GstStateChangeReturn ChangeState(GstElement* element, GstStateChange transition) {
  Decryptor* self = ORVEX_DECRYPTOR(element);
  // Before the parent deactivates the pads, which waits for the streaming
  // thread: a license wait must end first.
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) SetCancel(self, true);
  // Cleared before the parent activates the pads, so the first sample of a new run does not find
  // an old cancellation.
  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) SetCancel(self, false);
  return GST_ELEMENT_CLASS(decryptor_parent_class)->change_state(element, transition);
}

// Stores the handle from a session context, whether it was pushed by ShareSession or came in
// answer to the need-context message. The parent is called for any context type so its own
// bookkeeping still happens.
void SetContext(GstElement* element, GstContext* context) {
  if (gst_context_has_context_type(context, kSessionContext)) {
    int handle = 0;
    if (gst_structure_get_int(gst_context_get_structure(context), "handle", &handle)) {
      State* state = StateOf(element);
      std::lock_guard<std::mutex> lock(state->mutex);
      state->handle = handle;
    }
  }
  GST_ELEMENT_CLASS(decryptor_parent_class)->set_context(element, context);
}

// Returns the known handle, or asks for one the first time and returns what has arrived by then; 0
// means nobody answered. A handle set later is still picked up, because the field is read again
// for each protected sample.
int SessionHandle(Decryptor* self) {
  State* state = StateOf(self);
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->handle != 0 || state->asked) return state->handle;
    // The mutex is released before posting: an answer runs SetContext inside the post on this same
    // thread, and that takes the same mutex.
    state->asked = true;
  }
  // Answered synchronously by the pipeline owner's sync handler, if it has one.
  gst_element_post_message(GST_ELEMENT(self),
                           gst_message_new_need_context(GST_OBJECT(self), kSessionContext));
  std::lock_guard<std::mutex> lock(state->mutex);
  return state->handle;
}

// Copies a buffer field into `out`, replacing its contents. A missing field or one of another type
// returns false and leaves `out` alone.
bool BufferBytes(const GstStructure* s, const char* field, std::vector<uint8_t>* out) {
  const GValue* value = gst_structure_get_value(s, field);
  if (!value || !GST_VALUE_HOLDS_BUFFER(value)) return false;
  GstBuffer* buffer = gst_value_get_buffer(value);
  out->resize(gst_buffer_get_size(buffer));
  gst_buffer_extract(buffer, 0, out->data(), out->size());
  return true;
}

// The sample's description from its protection metadata; false when it is
// incomplete. `encrypted` false: the sample is clear.
bool ReadSample(const GstStructure* info, Scheme scheme, bool* encrypted,
                platform::clearkey::KeyId* kid, CencSample* sample) {
  // The getters leave their target alone when a field is absent, so the initial values act as
  // defaults: a sample that does not say otherwise counts as encrypted.
  gboolean is_encrypted = TRUE;
  gst_structure_get_boolean(info, "encrypted", &is_encrypted);
  guint iv_size = 0;
  gst_structure_get_uint(info, "iv_size", &iv_size);
  *encrypted = is_encrypted;
  if (!is_encrypted) return true;
  std::vector<uint8_t> bytes;
  // The length is checked first because the copy below writes into a fixed-size array.
  if (!BufferBytes(info, "kid", &bytes) || bytes.size() != kid->size()) return false;
  std::copy(bytes.begin(), bytes.end(), kid->begin());
  const char* mode = gst_structure_get_string(info, "cipher-mode");
  if (mode) {
    sample->scheme = std::strcmp(mode, "cbcs") == 0 ? Scheme::kCbcs : Scheme::kCenc;
  } else {
    // Only a pattern scheme describes a block pattern.
    sample->scheme = gst_structure_has_field(info, "crypt_byte_block") ? Scheme::kCbcs : scheme;
  }
  if (iv_size == 0) {
    // A constant IV (cbcs) travels in the same field.
    if (!BufferBytes(info, "iv", &sample->iv)) return false;
  } else if (!BufferBytes(info, "iv", &sample->iv) || sample->iv.size() != iv_size) {
    return false;
  }
  guint crypt = 0, skip = 0;
  // Both numbers are needed for a pattern. With either missing, the pattern stays 0:0, which
  // decrypts every whole block.
  if (gst_structure_get_uint(info, "crypt_byte_block", &crypt) &&
      gst_structure_get_uint(info, "skip_byte_block", &skip)) {
    sample->crypt_blocks = crypt;
    sample->skip_blocks = skip;
  }
  guint count = 0;
  gst_structure_get_uint(info, "subsample_count", &count);
  if (count > 0) {
    if (!BufferBytes(info, "subsamples", &bytes) || bytes.size() < count * 6u) return false;
    for (guint i = 0; i < count; ++i) {
      // An entry is 6 bytes, big-endian: 2 for the clear count, 4 for the protected one. Bytes 00
      // 10 00 00 01 00 mean 16 clear bytes followed by 256 protected ones.
      const uint8_t* p = &bytes[i * 6];
      const uint32_t clear = (uint32_t{p[0]} << 8) | p[1];
      const uint32_t prot =
          (uint32_t{p[2]} << 24) | (uint32_t{p[3]} << 16) | (uint32_t{p[4]} << 8) | p[5];
      sample->subsamples.emplace_back(clear, prot);
    }
  }
  return true;
}

std::string Hex(const platform::clearkey::KeyId& kid) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : kid) {
    // High half first, two digits per byte, so 0x0a becomes "0a" and the text has a fixed length.
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// A version 1 pssh box of the W3C common system listing `kid`.
GstBuffer* CommonPssh(const platform::clearkey::KeyId& kid) {
  static const uint8_t kCommonSystem[16] = {0x10, 0x77, 0xef, 0xec, 0xc0, 0xb2, 0x4d, 0x02,
                                            0xac, 0xe3, 0x3c, 0x1e, 0x52, 0xe2, 0xfb, 0x4b};
  // The size field is 52: 12 bytes of size, type, version and flags, 16 of system id, 4 of KID
  // count, 16 of KID and 4 of data length. It must change along with any of these parts.
  std::vector<uint8_t> box = {0, 0, 0, 52, 'p', 's', 's', 'h', 1, 0, 0, 0};
  box.insert(box.end(), kCommonSystem, kCommonSystem + 16);
  box.insert(box.end(), {0, 0, 0, 1});
  box.insert(box.end(), kid.begin(), kid.end());
  box.insert(box.end(), {0, 0, 0, 0});  // no system data
  return gst_buffer_new_memdup(box.data(), box.size());
}

// Once per stream: the init segment's pssh boxes when the source passed them
// on with the sample, else a common-system one naming the sample's KID.
void PostInitData(Decryptor* self, const GstStructure* info,
                  const platform::clearkey::KeyId& kid) {
  State* state = StateOf(self);
  if (state->init_data_posted) return;
  state->init_data_posted = true;
  const GValue* given = gst_structure_get_value(info, "init-data");
  // Both branches yield a reference owned here, which is dropped once the message structure holds
  // its own.
  GstBuffer* pssh = given && GST_VALUE_HOLDS_BUFFER(given)
                        ? gst_buffer_ref(gst_value_get_buffer(given))
                        : CommonPssh(kid);
  GstStructure* s = gst_structure_new(kInitDataMessage, "data", GST_TYPE_BUFFER, pssh, nullptr);
  gst_buffer_unref(pssh);
  gst_element_post_message(GST_ELEMENT(self), gst_message_new_element(GST_OBJECT(self), s));
}

// Handles one buffer on the streaming thread and may block there for up to the license timeout.
// Failures post an element error and return GST_FLOW_ERROR; a cancelled wait returns
// GST_FLOW_FLUSHING with no error, as a seek or a stop is normal.
GstFlowReturn TransformIp(GstBaseTransform* trans, GstBuffer* buffer) {
  Decryptor* self = ORVEX_DECRYPTOR(trans);
  State* state = StateOf(self);
  GstProtectionMeta* meta = gst_buffer_get_protection_meta(buffer);
  if (!meta) return GST_FLOW_OK;  // a clear sample of a protected stream
  bool encrypted = false;
  platform::clearkey::KeyId kid{};
  CencSample sample;
  if (!ReadSample(meta->info, state->scheme, &encrypted, &kid, &sample)) {
    GST_ELEMENT_ERROR(self, STREAM, DECRYPT, ("malformed protection metadata"), (nullptr));
    return GST_FLOW_ERROR;
  }
  if (encrypted) {
    // Announced before the key lookup, so the application can fetch a license while this thread
    // waits for the key.
    PostInitData(self, meta->info, kid);
    const int handle = SessionHandle(self);
    unsigned timeout_ms = 0;
    {
      // Copied out so that the mutex is not held during the wait, which would block property and
      // context changes.
      std::lock_guard<std::mutex> lock(state->mutex);
      timeout_ms = state->timeout_ms;
    }
    platform::clearkey::Key key{};
    platform::clearkey::Lookup found = platform::clearkey::Lookup::kNoSession;
    if (handle != 0) {
      // A plain lookup goes first, so the message about waiting is logged only when the key is
      // really missing.
      found = platform::clearkey::FindKey(handle, kid, &key);
      if (found == platform::clearkey::Lookup::kMissing) {
        LOG_INFO("waiting up to %u ms for the key of KID %s", timeout_ms, Hex(kid).c_str());
        found = platform::clearkey::WaitForKey(handle, kid, &key,
                                               std::chrono::milliseconds(timeout_ms),
                                               state->cancel);
      }
    }
    if (found == platform::clearkey::Lookup::kCancelled) return GST_FLOW_FLUSHING;
    if (found != platform::clearkey::Lookup::kFound) {
      const std::string kid_text = Hex(kid);
      // The two messages tell a pipeline that was given no session from a session that did not
      // deliver this key.
      if (handle == 0) {
        GST_ELEMENT_ERROR(self, STREAM, DECRYPT_NOKEY,
                          ("protected content and no key session"), ("KID %s", kid_text.c_str()));
      } else {
        GST_ELEMENT_ERROR(self, STREAM, DECRYPT_NOKEY, ("no license for KID %s", kid_text.c_str()),
                          ("session %d", handle));
      }
      return GST_FLOW_ERROR;
    }
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READWRITE)) {
      GST_ELEMENT_ERROR(self, STREAM, DECRYPT, ("cannot map a protected sample"), (nullptr));
      return GST_FLOW_ERROR;
    }
    const bool ok = DecryptSample(key, sample, map.data, map.size);
    // Unmapped before the result is examined, so the failure path releases the mapping too.
    gst_buffer_unmap(buffer, &map);
    if (!ok) {
      GST_ELEMENT_ERROR(self, STREAM, DECRYPT, ("protected sample does not match its metadata"),
                        (nullptr));
      return GST_FLOW_ERROR;
    }
  }
  // Removed so that later elements do not take the now clear buffer for an encrypted one. Samples
  // marked as not encrypted lose their metadata here as well.
  gst_buffer_remove_meta(buffer, reinterpret_cast<GstMeta*>(meta));
  return GST_FLOW_OK;
}

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  State* state = StateOf(object);
  std::lock_guard<std::mutex> lock(state->mutex);
  if (id == kPropHandle) {
    state->handle = g_value_get_int(value);
  } else if (id == kPropTimeout) {
    state->timeout_ms = g_value_get_uint(value);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  State* state = StateOf(object);
  std::lock_guard<std::mutex> lock(state->mutex);
  if (id == kPropHandle) {
    g_value_set_int(value, state->handle);
  } else if (id == kPropTimeout) {
    g_value_set_uint(value, state->timeout_ms);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

void Finalize(GObject* object) {
  State* state = nullptr;
  {
    std::lock_guard<std::mutex> lock(StateMutex());
    // The pointer is taken out under the lock and the state deleted outside it, which keeps the
    // lock to a pointer swap.
    state = std::exchange(ORVEX_DECRYPTOR(object)->state, nullptr);
  }
  delete state;
  G_OBJECT_CLASS(decryptor_parent_class)->finalize(object);
}

void decryptor_class_init(DecryptorClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = SetProperty;
  object_class->get_property = GetProperty;
  object_class->finalize = Finalize;
  g_object_class_install_property(
      object_class, kPropHandle,
      g_param_spec_int("drm-handle", "DRM handle", "Clear Key session (0: ask the pipeline)", 0,
                       G_MAXINT, 0, static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property(
      object_class, kPropTimeout,
      g_param_spec_uint("license-timeout-ms", "License timeout",
                        "How long a missing key is waited for", 0, 600000,
                        kDefaultLicenseTimeoutMs,
                        static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));

  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_pad_template(
      element_class, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                                          gst_caps_from_string(kSystems)));
  // The source pad accepts anything because the output type is known only once the sink caps name
  // the original media.
  gst_element_class_add_pad_template(
      element_class, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, gst_caps_new_any()));
  gst_element_class_set_static_metadata(element_class, "Clear Key decryptor", "Decryptor",
                                        "Decrypts Common Encryption with Clear Key keys",
                                        "Orvex");
  element_class->change_state = ChangeState;
  element_class->set_context = SetContext;

  GstBaseTransformClass* base = GST_BASE_TRANSFORM_CLASS(klass);
  base->transform_caps = TransformCaps;
  base->set_caps = SetCaps;
  base->sink_event = SinkEvent;
  base->transform_ip = TransformIp;
  // Equal caps on both pads must not switch the element to passthrough, which would let buffers by
  // without decryption.
  base->passthrough_on_same_caps = FALSE;
  base->transform_ip_on_passthrough = FALSE;
}

void decryptor_init(Decryptor* self) {
  State* state = new State;
  {
    std::lock_guard<std::mutex> lock(StateMutex());
    self->state = state;
  }
  // In-place mode makes the base class call transform_ip with a writable buffer, so no separate
  // output buffer is needed.
  gst_base_transform_set_in_place(GST_BASE_TRANSFORM(self), TRUE);
}

}  // namespace

// Makes decoders in a bin that contains this decryptor give up at their first decoding error. A
// wrong key need not fail in the cipher; it may just produce data that does not decode, and a
// tolerant decoder would go on through it.
void FailDecodingAfterDecryptor(GstElement* decodebin) {
  g_signal_connect(
      decodebin, "deep-element-added",
      G_CALLBACK(+[](GstBin* bin, GstBin*, GstElement* element, gpointer) {
        GstElementFactory* factory = gst_element_get_factory(element);
        if (!factory || !gst_element_factory_list_is_type(factory, GST_ELEMENT_FACTORY_TYPE_DECODER))
          return;
        // Not every decoder has this property, and setting an unknown one makes GLib print a
        // warning, so it is looked up first.
        GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), "max-errors");
        if (!spec || spec->value_type != G_TYPE_INT) return;
        GstIterator* it = gst_bin_iterate_all_by_element_factory_name(bin, kDecryptorFactory);
        // The iterator puts a reference to the found element into the value; unsetting it releases
        // that reference.
        GValue item = G_VALUE_INIT;
        const bool protected_stream = it && gst_iterator_next(it, &item) == GST_ITERATOR_OK;
        g_value_unset(&item);
        if (it) gst_iterator_free(it);
        if (protected_stream) g_object_set(element, "max-errors", 0, nullptr);
      }),
      nullptr);
}

void ShareSession(GstElement* pipeline, int handle) {
  // A persistent context stays with the elements when they go back to NULL. Setting it on the
  // pipeline passes it on to the elements inside, whose SetContext stores the handle.
  GstContext* context = gst_context_new(kSessionContext, TRUE);
  gst_structure_set(gst_context_writable_structure(context), "handle", G_TYPE_INT, handle, nullptr);
  gst_element_set_context(pipeline, context);
  gst_context_unref(context);
}

bool RegisterDecryptor() {
  static bool registered = false;
  static std::once_flag once;
  // Registration runs once even with concurrent callers, and later calls return that first result,
  // including a failure.
  std::call_once(once, [] {
    // Marginal rank lets automatic plugging choose the element, but after candidates of higher
    // rank.
    registered = gst_element_register(nullptr, kDecryptorFactory, GST_RANK_MARGINAL,
                                      decryptor_get_type());
    if (!registered) LOG_ERROR("cannot register %s", kDecryptorFactory);
  });
  return registered;
}

}  // namespace cenc
}  // namespace orvex
