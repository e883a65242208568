// The loopback capture's Windows source: a WASAPI shared-mode loopback stream of the default
// render endpoint, with the endpoint's master volume applied when the device attenuates after
// the loopback tap (hardware volume).
#ifdef _WIN32

#include <audioclient.h>
#include <endpointvolume.h>
#include <mmdeviceapi.h>
#include <windows.h>

#include <cstring>
#include <vector>

#include "game/film/loopback.h"

namespace qorvale {

namespace {

constexpr REFERENCE_TIME BUFFER_DURATION = 2'000'000;  // 200 ms in 100 ns units

void check(HRESULT hr) {
  if (FAILED(hr)) throw CaptureFailure("OSError", hresult_text(static_cast<std::int32_t>(hr)));
}

template <class T>
void release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

class WasapiMix : public MixSource {
 public:
  WasapiMix() {
    check(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    _com = true;
    try {
      open();
    } catch (...) {
      close();
      throw;
    }
  }
  ~WasapiMix() override { close(); }

  MixFormat format() const override { return _format; }

  void start() override {
    check(_client->Start());
    _started = true;
  }

  std::optional<double> volume() override {
    if (!_volume) return std::nullopt;
    float level = 1.0f;
    if (FAILED(_volume->GetMasterVolumeLevelScalar(&level))) return std::nullopt;
    return static_cast<double>(level);
  }

  void drain(const std::function<void(const MixPacket&)>& take) override {
    UINT32 size = 0;
    check(_capture->GetNextPacketSize(&size));
    while (size > 0) {
      BYTE* data = nullptr;
      UINT32 frames = 0;
      DWORD flags = 0;
      UINT64 position = 0;
      check(_capture->GetBuffer(&data, &frames, &flags, &position, nullptr));
      MixPacket p;
      p.frames = frames;
      p.device_position = position;
      if (flags & AUDCLNT_BUFFERFLAGS_SILENT)
        p.silent = true;
      else
        p.data = {data, static_cast<std::size_t>(frames) * static_cast<std::size_t>(_format.block_align)};
      take(p);
      check(_capture->ReleaseBuffer(frames));
      check(_capture->GetNextPacketSize(&size));
    }
  }

  // The device position tells where each packet lies; a quiet device leaves gaps in it.
  bool follows_wall_clock() const override { return false; }

 private:
  void open() {
    check(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                           reinterpret_cast<void**>(&_enumerator)));
    check(_enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &_device));
    // A device with hardware volume attenuates after the tap: its volume is applied here.
    // Any failure in this step only leaves the capture without volume tracking.
    if (SUCCEEDED(_device->Activate(__uuidof(IAudioEndpointVolume), CLSCTX_ALL, nullptr,
                                    reinterpret_cast<void**>(&_volume)))) {
      DWORD support = 0;
      if (FAILED(_volume->QueryHardwareSupport(&support)) || !(support & ENDPOINT_HARDWARE_SUPPORT_VOLUME))
        release(_volume);
    } else {
      _volume = nullptr;
    }
    check(_device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&_client)));
    check(_client->GetMixFormat(&_mix));
    const std::size_t size = sizeof(WAVEFORMATEX) + _mix->cbSize;
    _format = parse_wave_format({reinterpret_cast<const std::uint8_t*>(_mix), size});
    check(_client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, BUFFER_DURATION, 0,
                              _mix, nullptr));
    check(_client->GetService(__uuidof(IAudioCaptureClient), reinterpret_cast<void**>(&_capture)));
  }

  void close() {
    if (_started && _client) _client->Stop();
    _started = false;
    if (_mix) CoTaskMemFree(_mix);
    _mix = nullptr;
    release(_capture);
    release(_client);
    release(_volume);
    release(_device);
    release(_enumerator);
    if (_com) CoUninitialize();
    _com = false;
  }

  bool _com = false;
  bool _started = false;
  IMMDeviceEnumerator* _enumerator = nullptr;
  IMMDevice* _device = nullptr;
  IAudioEndpointVolume* _volume = nullptr;
  IAudioClient* _client = nullptr;
  IAudioCaptureClient* _capture = nullptr;
  WAVEFORMATEX* _mix = nullptr;
  MixFormat _format;
};

}  // namespace

std::unique_ptr<MixSource> open_default_mix() { return std::make_unique<WasapiMix>(); }

}  // namespace qorvale

#endif
