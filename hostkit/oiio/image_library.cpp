// The host's image formats through OpenImageIO: every format the host does not read or write itself. Built
// as a shared library of its own (Prismatoria-images.so) that the host loads on first use. Straight
// (unassociated) alpha; 16-bit samples on the 0..32768 scale.
#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <string_view>
#include <unistd.h>

#include "hostkit/errors.h"
#include "hostkit/image_library.h"
#include "hostkit/image_limits.h"

namespace hostkit {

namespace {

// Rows read at a time; the image's memory is taken band by band as the decoder delivers pixels.
constexpr int kBandRows = 64;

namespace OIIO = OIIO_NAMESPACE;

template <typename File>
std::string lastError(File* in)
{
    std::string text = in ? in->geterror() : OIIO::geterror();
    if (text.empty())
        text = OIIO::geterror();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text.empty() ? "unknown error" : text;
}

bool isCmyk(const OIIO::ImageSpec& spec)
{
    if (spec.get_int_attribute("tiff:PhotometricInterpretation", -1) == 5)
        return true;
    for (const char* name : {"tiff:ColorSpace", "jpeg:ColorSpace", "oiio:ColorSpace"}) {
        if (OIIO::Strutil::iequals(spec.get_string_attribute(name), "CMYK"))
            return true;
    }
    return false;
}

int depthOf(OIIO::TypeDesc type)
{
    switch (type.basetype) {
    case OIIO::TypeDesc::UINT8:
    case OIIO::TypeDesc::INT8: return 8;
    case OIIO::TypeDesc::HALF:
    case OIIO::TypeDesc::FLOAT:
    case OIIO::TypeDesc::DOUBLE: return 32;
    default: return 16;
    }
}

// An output file for the format libraries over the temporary file's descriptor. Every write is checked; the
// first failure is kept for the caller, and the library is always told that its bytes went out.
class CheckedOutput final : public OIIO::Filesystem::IOProxy {
public:
    explicit CheckedOutput(int fd) : IOProxy("", IOProxy::Write), fd_(fd) {}
    const char* proxytype() const override { return "checked file"; }
    int failure() const { return failure_; }

    size_t write(const void* buf, size_t size) override
    {
        const size_t n = pwrite(buf, size, m_pos);
        m_pos += static_cast<std::int64_t>(n);
        return n;
    }
    size_t pwrite(const void* buf, size_t size, int64_t offset) override
    {
        const auto* p = static_cast<const char*>(buf);
        size_t left = size;
        while (left > 0 && failure_ == 0) {
            const ssize_t n = ::pwrite(fd_, p, left, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                failure_ = n < 0 ? errno : ENOSPC;
                break;
            }
            p += n;
            left -= static_cast<size_t>(n);
            offset += n;
        }
        end_ = std::max(end_, offset + static_cast<std::int64_t>(left));
        return size;
    }
    size_t read(void* buf, size_t size) override
    {
        const size_t n = pread(buf, size, m_pos);
        m_pos += static_cast<std::int64_t>(n);
        return n;
    }
    size_t pread(void* buf, size_t size, int64_t offset) override
    {
        const ssize_t n = ::pread(fd_, buf, size, static_cast<off_t>(offset));
        return n > 0 ? static_cast<size_t>(n) : 0;
    }
    size_t size() const override { return static_cast<size_t>(end_); }

private:
    int fd_;
    int failure_ = 0;
    std::int64_t end_ = 0;
};

// Some format libraries print their own complaints on standard error; the host reports every failure in
// its one-line form instead, so their output is held back while a file is read.
class QuietStderr {
public:
    QuietStderr()
    {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        if (saved_ >= 0 && null >= 0)
            dup2(null, STDERR_FILENO);
        if (null >= 0)
            close(null);
    }
    ~QuietStderr()
    {
        std::fflush(stderr);
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
        }
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_ = -1;
};

// Reads every sample into image.samples, whose size the caller has set in the image's fields. Memory is
// reserved, not filled, and grows only with what the decoder delivers, so a header that claims more than the
// file holds fails after one band. Damage the decoder only warns of (a cut-short JPEG comes back with a grey
// lower part) counts as a failure.
void readSamples(OIIO::ImageInput& in, const std::string& path, HostImage& image)
{
    const OIIO::ImageSpec& spec = in.spec();
    const int n = spec.nchannels;
    const OIIO::TypeDesc readType = image.depth == 8    ? OIIO::TypeDesc::UINT8
                                    : image.depth == 16 ? OIIO::TypeDesc::UINT16
                                                        : OIIO::TypeDesc::FLOAT;
    const std::size_t rowBytes =
        static_cast<std::size_t>(spec.width) * static_cast<std::size_t>(n) * static_cast<std::size_t>(image.depth / 8);
    // The threaded strip decoder of the TIFF reader crashes on some damaged files; one thread reads them cleanly.
    in.threads(1);
    const int band = spec.tile_height > 0 ? std::max(1, kBandRows / spec.tile_height) * spec.tile_height : kBandRows;
    image.samples.clear();
    image.samples.reserve(rowBytes * static_cast<std::size_t>(spec.height));
    std::vector<std::uint8_t> rows(rowBytes * static_cast<std::size_t>(band));
    for (int top = 0; top < spec.height; top += band) {
        const int count = std::min(band, spec.height - top);
        const int y0 = spec.y + top;
        const bool read = spec.tile_width > 0
                              ? in.read_tiles(0, 0, spec.x, spec.x + spec.width, y0, y0 + count, spec.z, spec.z + 1, 0,
                                              n, readType, rows.data())
                              : in.read_scanlines(0, 0, y0, y0 + count, spec.z, 0, n, readType, rows.data());
        if (!read)
            throw HostError(path, readFailureText(in.format_name(), lastError(&in)));
        if (in.has_error())
            throw HostError(path, readFailureText(in.format_name(), lastError(&in), true));
        const std::size_t got = rowBytes * static_cast<std::size_t>(count);
        image.samples.insert(image.samples.end(), rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(got));
    }
}

std::unique_ptr<OIIO::ImageInput> openInput(const std::string& path, bool rawColour)
{
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    if (rawColour)
        config.attribute("oiio:RawColor", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in) {
        // The reader that failed is the one the file's extension names.
        std::string extension = std::filesystem::path(path).extension().string();
        if (!extension.empty())
            extension.erase(0, 1);
        throw HostError(path, readFailureText(extension, lastError<OIIO::ImageInput>(nullptr)));
    }
    return in;
}

// The parts of a file's description that say how to show its pixels; everything else is not carried over.
constexpr const char* kKeptAttributes[] = {"Orientation",      "XResolution",     "YResolution", "ResolutionUnit",
                                           "PixelAspectRatio", "oiio:ColorSpace", "oiio:Gamma"};

std::vector<FileAttribute> keptAttributes(const OIIO::ImageSpec& spec)
{
    std::vector<FileAttribute> kept;
    for (const char* name : kKeptAttributes) {
        const OIIO::ParamValue* p = spec.find_attribute(name);
        if (!p || p->nvalues() != 1)
            continue;
        FileAttribute a;
        a.name = name;
        if (p->type() == OIIO::TypeDesc::INT) {
            a.kind = FileAttribute::Kind::Integer;
            a.integer = p->get_int();
        } else if (p->type() == OIIO::TypeDesc::FLOAT) {
            a.kind = FileAttribute::Kind::Float;
            a.number = p->get_float();
        } else if (p->type() == OIIO::TypeDesc::STRING) {
            a.kind = FileAttribute::Kind::Text;
            a.text = p->get_string();
        } else {
            continue;
        }
        kept.push_back(std::move(a));
    }
    return kept;
}

ImageFile readWithLibrary(const std::string& path)
{
    const QuietStderr quiet;
    auto in = openInput(path, false);
    if (isCmyk(in->spec())) {
        // Reopen without the reader's conversion so the image shows its four ink planes.
        in->close();
        in = openInput(path, true);
    }
    const OIIO::ImageSpec spec = in->spec();
    const bool cmyk = isCmyk(spec);
    if (const std::string size = unusableSize(spec.width, spec.height); !size.empty())
        throw HostError(path, size);
    if (spec.depth > 1)
        throw HostError(path, "volume images are not supported");
    if (spec.nchannels < 1)
        throw HostError(path, "the image has no channels");

    ImageFile file;
    file.format.formatName = in->format_name();
    file.format.halfFloat = spec.format.basetype == OIIO::TypeDesc::HALF;
    file.format.attributes = keptAttributes(spec);
    HostImage& image = file.image;
    const int n = spec.nchannels;
    if (cmyk) {
        image.colourPlanes = 4;
        image.hasAlpha = n > 4;
    } else if (n == 2 || n == 4) {
        // Two channels are grey and alpha, four are RGB and alpha, whether or not the file marks them.
        image.colourPlanes = n - 1;
        image.hasAlpha = true;
    } else {
        image.colourPlanes = n;
        image.hasAlpha = false;
    }
    image.width = spec.width;
    image.height = spec.height;
    image.depth = depthOf(spec.format);
    if (const std::string tooLarge = imageTooLarge(spec.width, spec.height, n, image.depth); !tooLarge.empty())
        throw HostError(path, tooLarge);
    readSamples(*in, path, image);
    in->close();

    if (const OIIO::ParamValue* icc = spec.find_attribute("ICCProfile")) {
        const auto* data = static_cast<const std::uint8_t*>(icc->data());
        image.iccProfile.assign(data, data + icc->type().size());
    }
    return file;
}

// The library's description of the image to write, with the file's kept attributes.
OIIO::ImageSpec outputSpec(const HostImage& image, const ImageFileFormat& hint, const std::string& format,
                           const ImageWriteOptions& options)
{
    const int n = image.planes();
    OIIO::TypeDesc fileType = image.depth == 8    ? OIIO::TypeDesc::UINT8
                              : image.depth == 16 ? OIIO::TypeDesc::UINT16
                              : hint.halfFloat    ? OIIO::TypeDesc::HALF
                                                  : OIIO::TypeDesc::FLOAT;
    OIIO::ImageSpec spec(image.width, image.height, n, fileType);
    std::vector<std::string> names;
    if (image.colourPlanes == 1)
        names = {"Y"};
    else if (image.colourPlanes == 3)
        names = {"R", "G", "B"};
    else
        for (int c = 0; c < image.colourPlanes; ++c)
            names.push_back("channel" + std::to_string(c));
    if (image.hasAlpha) {
        names.push_back("A");
        spec.alpha_channel = n - 1;
    }
    spec.channelnames = names;
    for (const FileAttribute& a : hint.attributes) {
        if (a.kind == FileAttribute::Kind::Integer)
            spec.attribute(a.name, a.integer);
        else if (a.kind == FileAttribute::Kind::Float)
            spec.attribute(a.name, a.number);
        else
            spec.attribute(a.name, a.text);
    }
    spec.attribute("oiio:UnassociatedAlpha", 1);
    if (!image.iccProfile.empty())
        spec.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, static_cast<int>(image.iccProfile.size())),
                       image.iccProfile.data());
    if (options.compression) {
        const int level = *options.compression;
        if (format == "png")
            spec.attribute("png:compressionLevel", level);
        else if (format == "tiff")
            spec.attribute("compression", level == 0 ? std::string("none") : "zip:" + std::to_string(level));
    }
    if (options.jpegQuality && format == "jpeg")
        spec.attribute("Compression", "jpeg:" + std::to_string(*options.jpegQuality));
    return spec;
}

std::string checkWritable(const std::string& path, const HostImage& image)
{
    auto out = OIIO::ImageOutput::create(path);
    if (!out)
        return "cannot write this kind of file: " + lastError<OIIO::ImageOutput>(nullptr);
    if (std::string_view(out->format_name()) == "jpeg" && (image.width > kMaxJpegSide || image.height > kMaxJpegSide))
        return "a JPEG picture is at most " + std::to_string(kMaxJpegSide) + " pixels on a side, this one is " +
               std::to_string(image.width) + " x " + std::to_string(image.height);
    return {};
}

void writeWithLibrary(const std::string& path, int fd, const std::string& tempPath, const HostImage& image,
                      const ImageFileFormat& hint, const ImageWriteOptions& options, int& writeError)
{
    auto out = OIIO::ImageOutput::create(path);
    if (!out)
        throw HostError(path, "cannot write this kind of file: " + lastError<OIIO::ImageOutput>(nullptr));
    const std::string format = out->format_name();
    const OIIO::ImageSpec spec = outputSpec(image, hint, format, options);

    // 16-bit samples leave the 0..32768 scale on the way out.
    std::vector<std::uint8_t> converted;
    const std::uint8_t* data = image.samples.data();
    OIIO::TypeDesc memoryType = image.depth == 8    ? OIIO::TypeDesc::UINT8
                                : image.depth == 16 ? OIIO::TypeDesc::UINT16
                                                    : OIIO::TypeDesc::FLOAT;
    if (image.depth == 16) {
        converted = image.samples;
        const std::size_t count = converted.size() / 2;
        for (std::size_t i = 0; i < count; ++i) {
            std::uint16_t v;
            std::memcpy(&v, converted.data() + 2 * i, 2);
            v = fileValue16(image, i, v);
            std::memcpy(converted.data() + 2 * i, &v, 2);
        }
        data = converted.data();
    }

    // The format libraries write through our own file, which keeps the first failed write: some of them
    // ignore write errors, and libjpeg ends the process on one, so none of them is told of it.
    CheckedOutput checked(fd);
    // The TIFF writer links its directories by reading the file back, which it cannot do through a
    // proxy, so TIFF is written by name and opened again below to see that it is whole.
    const bool proxied = out->supports("ioproxy") != 0 && format != "tiff";
    if (proxied)
        out->set_ioproxy(&checked);
    if (!out->open(proxied ? path : tempPath, spec))
        throw HostError(path, "cannot write: " + lastError(out.get()));
    const bool written = out->write_image(memoryType, data);
    const std::string failure = written ? std::string() : lastError(out.get());
    const bool closed = out->close();
    if (checked.failure() != 0) {
        writeError = checked.failure();
        return;
    }
    if (!written || !closed)
        throw HostError(path, "cannot write: " + (written ? lastError(out.get()) : failure));
    if (!proxied) {
        // The directory is written at close, and a failure there is not reported.
        auto back = OIIO::ImageInput::open(tempPath);
        // Formats that always store alpha (ICO) read back with more channels than were written.
        const bool whole = back && back->spec().width == spec.width && back->spec().height == spec.height &&
                           back->spec().nchannels >= spec.nchannels;
        if (back)
            back->close();
        else
            OIIO::geterror();
        if (!whole)
            throw HostError(path, "cannot write: the file written does not read back whole (is the disk full?)");
    }
}

// The chunks the library writes around the pixels for this description (colour space, gamma, resolution,
// profile, text), from a one-row picture it encodes in memory.
bool pngProbe(const HostImage& image, const ImageFileFormat& hint, std::vector<std::uint8_t>& bytes)
{
    OIIO::ImageSpec probe = outputSpec(image, hint, "png", {});
    probe.height = probe.full_height = 1;
    auto out = OIIO::ImageOutput::create("png");
    if (!out || !out->supports("ioproxy"))
        return false;
    std::vector<unsigned char> encoded;
    OIIO::Filesystem::IOVecOutput proxy(encoded);
    if (!out->set_ioproxy(&proxy) || !out->open("probe.png", probe))
        return false;
    const std::vector<std::uint8_t> zeros(probe.scanline_bytes(), 0);
    const bool written = out->write_image(probe.format, zeros.data());
    if (!out->close() || !written)
        return false;
    bytes.assign(encoded.begin(), encoded.end());
    return true;
}

std::string formatRefusal(const std::string& format, const HostImage& image, const ImageFileFormat& hint,
                          const std::string& folder)
{
    auto out = OIIO::ImageOutput::create(format);
    if (!out) {
        OIIO::geterror();
        return "no writer for this kind of file";
    }
    if (std::string_view(out->format_name()) == "jpeg" && (image.width > kMaxJpegSide || image.height > kMaxJpegSide))
        return "a JPEG picture is at most " + std::to_string(kMaxJpegSide) + " pixels on a side";
    // Formats say what they cannot take (sides, channels, sample types) when a writer opens: open one on a
    // file of our own beside the output, and take the file away again.
    std::string probe = (folder.empty() ? std::string(".") : folder) + "/.prismatoria-probe-XXXXXX";
    const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0)
        return {};
    ::close(fd);
    std::string refusal;
    {
        const QuietStderr quiet;
        if (!out->open(probe, outputSpec(image, hint, out->format_name(), {})))
            refusal = lastError(out.get());
        else
            out->close();
        out->geterror();
    }
    ::unlink(probe.c_str());
    return refusal;
}

// OpenImageIO's formats that have a writer, each with its extensions.
std::vector<WritableFormat> writableFormats()
{
    std::vector<WritableFormat> formats;
    std::istringstream list(OIIO::get_string_attribute("extension_list"));
    std::string entry;
    while (std::getline(list, entry, ';')) {
        const std::size_t colon = entry.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string name = entry.substr(0, colon);
        // "null" writes nothing and "term" draws on a terminal: neither makes a file.
        if (name == "null" || name == "term" || !OIIO::ImageOutput::create(name))
            continue;
        std::vector<std::string> extensions;
        std::istringstream names(entry.substr(colon + 1));
        for (std::string e; std::getline(names, e, ',');)
            if (!e.empty())
                extensions.push_back(e);
        formats.emplace_back(name, extensions);
    }
    return formats;
}

// Every call answers its failure as text; nothing is thrown across the library's edge.
template <typename Body>
std::string failureOf(Body&& body)
{
    try {
        body();
        return {};
    } catch (const HostError& e) {
        return e.message();
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& e) {
        return e.what();
    }
}

const ImageLibraryCalls kCalls = {
    kImageLibraryInterface,
    [](const std::string& path, ImageFile& file) { return failureOf([&] { file = readWithLibrary(path); }); },
    [](const std::string& path, const HostImage& image) {
        return failureOf([&] {
            if (std::string why = checkWritable(path, image); !why.empty())
                throw HostError(path, why);
        });
    },
    [](const std::string& path, int fd, const std::string& tempPath, const HostImage& image,
       const ImageFileFormat& hint, const ImageWriteOptions& options, int& writeError) {
        return failureOf([&] { writeWithLibrary(path, fd, tempPath, image, hint, options, writeError); });
    },
    [](const HostImage& image, const ImageFileFormat& hint, std::vector<std::uint8_t>& bytes) {
        try {
            return pngProbe(image, hint, bytes);
        } catch (const std::exception&) {
            return false;
        }
    },
    [] {
        try {
            return writableFormats();
        } catch (const std::exception&) {
            return std::vector<WritableFormat>();
        }
    },
    [](const std::string& format, const HostImage& image, const ImageFileFormat& hint, const std::string& folder) {
        try {
            return formatRefusal(format, image, hint, folder);
        } catch (const std::exception&) {
            return std::string();
        }
    },
};

}  // namespace

}  // namespace hostkit

extern "C" __attribute__((visibility("default"))) const hostkit::ImageLibraryCalls* prismatoriaImageLibrary()
{
    return &hostkit::kCalls;
}
