/*
 * Builds the objects and inputs that the plugin tests share. RegisterHost registers the host
 * classes once per test program, and Create then gets each plugin object from the module's class
 * factory. OpenTree turns a JSON description, such as the one BackgroundFrames writes, into a host
 * open tree. Describe, TakeError, GetLong and Child read results back out of samples, the thread's
 * error object and trees. When something is absent they return empty or default values instead of
 * failing.
 */
#include "tests/plugin/source_fixture.h"

#include <gtest/gtest.h>

#include <sstream>

#include "host/description_json.h"
#include "host/objects/host_objects.h"

// Called directly by Create to get the class factory for each plugin class.
extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** out);

namespace kf::plugin::sourcetest {
namespace {

template <class I>
kf::ComPtr<I> Create(REFCLSID clsid) {
  // Registration comes first in every creation, so a test that creates an object without calling
  // RegisterHost still has the host classes.
  RegisterHost();
  kf::ComPtr<IClassFactory> factory;
  // EXPECT rather than ASSERT, because gtest's ASSERT macros only compile in void functions; a
  // failure is recorded and an empty pointer is returned.
  EXPECT_EQ(DllGetClassObject(clsid, IID_IClassFactory, factory.OutVoid()), S_OK);
  kf::ComPtr<I> object;
  EXPECT_EQ(factory->CreateInstance(nullptr, I::iid, object.OutVoid()), S_OK);
  return object;
}

}  // namespace

void RegisterHost() {
  // A function-local static, so registration runs once on the first call and each later call only
  // checks the stored result.
  static const HRESULT registered = kf::host::RegisterHostClasses();
  ASSERT_EQ(registered, S_OK);
}

kf::ComPtr<IMediaSource> NewSource() { return Create<IMediaSource>(CLSID_Kinefold5); }
kf::ComPtr<IMediaStream> NewStream() { return Create<IMediaStream>(CLSID_Reelcaster5); }

kf::ComPtr<IMediaParams> OpenTree(const std::string& json) {
  RegisterHost();
  kf::ComPtr<IMediaParams> tree;
  kf::host::OutputFormat format;
  std::string error;
  // The error text is streamed into the failure message, and the output format is not used
  // further.
  EXPECT_TRUE(kf::host::BuildOpenTreeFromText(json, "", tree.Out(), &format, &error)) << error;
  return tree;
}

std::string BackgroundFrames(double rate, const std::vector<int>& durations) {
  std::ostringstream json;
  // Example: rate 25 and durations {2, 3} give Frame0 and Frame1 with Duration 2 and 3, which the
  // source tests see as 80 ms and 120 ms.
  json << "{\"FrameRate\": " << rate << ", \"Width\": 8, \"Height\": 6, \"ImagesSettings\": {";
  // The separator goes before every entry but the first, so the object stays valid JSON for any
  // count, zero included.
  for (size_t i = 0; i < durations.size(); ++i)
    json << (i ? ", " : "") << "\"Frame" << i << "\": {\"Visible\": false, \"Duration\": "
         << durations[i] << ", \"SceneBackgroundColor\": \"#102030\"}";
  json << "}}";
  return json.str();
}

SampleInfo Describe(IUnknown* sample) {
  SampleInfo info;
  kf::ComPtr<IMediaData> data;
  // A null sample, or one without IMediaData, gives present = false with every other field zero.
  if (sample == nullptr || FAILED(data.QueryFrom(sample))) return info;
  info.present = true;
  data->GetTime(&info.time);
  data->GetDuration(&info.duration);
  LONG flag = 0;
  data->GetDiscontinuity(&flag);
  info.discontinuity = flag != 0;
  return info;
}

ErrorText TakeError() {
  ErrorText text;
  kf::ComPtr<IErrorInfo> info;
  // Without an error object, both fields stay empty. GetErrorInfo also clears the thread's error
  // object, so each error can be taken only once.
  if (GetErrorInfo(0, info.Out()) != S_OK || !info) return text;
  kf::BStr description;
  info->GetDescription(description.Out());
  if (description) text.description = description.Get();
  info->GetGUID(&text.guid);
  return text;
}

int32_t GetLong(IMediaParams* tree, const char16_t* name, int32_t absent) {
  kf::BStr key(name);
  LONG value = absent;
  // The return code is ignored; a missing entry leaves value at absent, as the Marker check after
  // an open shows with -12345.
  tree->GetLong(key.Get(), -1, &value);
  return value;
}

kf::ComPtr<IMediaParams> Child(IMediaParams* tree, const char16_t* name, int32_t index) {
  kf::BStr key(name);
  kf::ComPtr<IMediaParams> child;
  // The result is not checked; callers chain it, as in Child(Child(tree, ImagesSettings),
  // Profile).
  tree->GetChild(key.Get(), index, 1, child.Out());
  return child;
}

}  // namespace kf::plugin::sourcetest
