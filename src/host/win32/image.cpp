// PNG decoding on Windows: the Windows Imaging Component, which ships with the
// system, takes the place of libpng.
//
// <windows.h> must come before the other system headers.
#include <windows.h>

#include <wincodec.h>

#include <cstdio>
#include <limits>
#include <string>

#include "host/image.h"

namespace mirevo::host {

namespace {

template <class T>
struct ComPtr {
    T* p = nullptr;
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() {
        if (p) p->Release();
    }
    T** out() { return &p; }
    T* operator->() const { return p; }
};

Error com_error(const char* what, HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    return make_error(std::string("invalid PNG: ") + what + " failed (" + code + ")");
}

// COM for the calling thread, for as long as the decoding takes; a thread
// that already has COM in another apartment still gets to use WIC.
class ComScope {
  public:
    ComScope() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComScope() {
        if (SUCCEEDED(hr_)) CoUninitialize();
    }

  private:
    HRESULT hr_;
};

}  // namespace

Result<Image> decode_png(std::string_view bytes) {
    if (bytes.size() > std::numeric_limits<DWORD>::max())
        return make_error("invalid PNG: too large");
    ComScope com;
    ComPtr<IWICImagingFactory> factory;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IWICImagingFactory, reinterpret_cast<void**>(factory.out()));
    if (FAILED(hr)) return com_error("CoCreateInstance(WICImagingFactory)", hr);
    ComPtr<IWICStream> stream;
    if (FAILED(hr = factory->CreateStream(stream.out()))) return com_error("CreateStream", hr);
    hr = stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())),
                                      static_cast<DWORD>(bytes.size()));
    if (FAILED(hr)) return com_error("InitializeFromMemory", hr);
    // Only PNG: the decoder is asked for by name rather than guessed from the bytes.
    ComPtr<IWICBitmapDecoder> decoder;
    hr = factory->CreateDecoder(GUID_ContainerFormatPng, nullptr, decoder.out());
    if (FAILED(hr)) return com_error("CreateDecoder", hr);
    if (FAILED(hr = decoder->Initialize(stream.p, WICDecodeMetadataCacheOnDemand))) {
        return com_error("Initialize", hr);
    }
    ComPtr<IWICBitmapFrameDecode> frame;
    if (FAILED(hr = decoder->GetFrame(0, frame.out()))) return com_error("GetFrame", hr);
    ComPtr<IWICFormatConverter> converter;
    if (FAILED(hr = factory->CreateFormatConverter(converter.out()))) {
        return com_error("CreateFormatConverter", hr);
    }
    hr = converter->Initialize(frame.p, GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone,
                               nullptr, 0.0, WICBitmapPaletteTypeCustom);
    if (FAILED(hr)) return com_error("FormatConverter.Initialize", hr);
    UINT width = 0;
    UINT height = 0;
    if (FAILED(hr = converter->GetSize(&width, &height))) return com_error("GetSize", hr);
    std::uint64_t size = std::uint64_t{width} * height * 4;
    if (width == 0 || height == 0 || size > std::numeric_limits<UINT>::max()) {
        return make_error("invalid PNG: unusable size");
    }
    Image image;
    image.width = width;
    image.height = height;
    image.rgba.resize(static_cast<std::size_t>(size));
    hr = converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(size), image.rgba.data());
    if (FAILED(hr)) return com_error("CopyPixels", hr);
    return image;
}

}  // namespace mirevo::host
