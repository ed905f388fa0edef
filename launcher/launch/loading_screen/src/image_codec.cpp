/*
 * Decodes files read whole into memory to tightly packed 8-bit rasters, and encodes RGB rows into
 * a PNG held in memory. libjpeg and libpng's row writer report errors by jumping, so the functions
 * that drive them arm a setjmp in their own frame first; the PNG reader uses libpng's simplified
 * API, which returns a status instead. Decoding errors become a message that names the file. The
 * encoder records a failure in State, skips the rows that follow and reports it from finish().
 */
#include "image_codec.hpp"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <png.h>

#include "core/file_write.hpp"

namespace launch::image {
namespace {

std::string file_name(const std::filesystem::path& p) { return p.filename().string(); }

// libjpeg reports errors by calling error_exit, which must not return: jump back to the decode
// call. Everything that outlives the jump is owned outside the jumping frame.
struct JpegError {
  // Must stay the first member: libjpeg only knows a pointer to mgr, and jpeg_fail casts that
  // pointer back to the whole JpegError.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void jpeg_fail(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Drops warnings and trace output, so a stream libjpeg can recover from with only a warning counts
// as decoded.
void jpeg_quiet(j_common_ptr, int) {}

// Returns false with err.message set on failure.
bool decode_jpeg(const std::string& bytes, Raster& out, JpegError& err) {
  jpeg_decompress_struct cinfo;
  // Fills in every hook, so our own overrides must follow it; cinfo.err must be set before the
  // decompressor is created, because creation itself can report an error.
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_quiet;
  err.message[0] = '\0';
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  // jpeg_read_header picks a default output colour space, so this must come after it, and before
  // jpeg_start_decompress, which fixes the output format. A greyscale file then also yields 3
  // channels, as the stride expects.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  out.width = cinfo.output_width;
  out.height = cinfo.output_height;
  out.channels = 3;
  const std::size_t stride = static_cast<std::size_t>(out.width) * 3;
  // Sized before the scan loop; a failed allocation throws from this frame, never from libjpeg's.
  try {
    out.pixels.resize(stride * out.height);
  } catch (const std::bad_alloc&) {
    jpeg_destroy_decompress(&cinfo);
    throw;
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.pixels.data() + stride * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

}  // namespace

core::Result<Raster> read_jpeg_rgb(const std::filesystem::path& file) {
  auto bytes = core::read_file(file);
  if (!bytes) return core::fail("Failed to read {}: {}", file_name(file), bytes.error().message);
  Raster r;
  JpegError err;
  if (!decode_jpeg(*bytes, r, err)) return core::fail("Failed to decode {}: {}", file_name(file), err.message);
  return r;
}

core::Result<Raster> read_png_rgba(const std::filesystem::path& file) {
  auto bytes = core::read_file(file);
  if (!bytes) return core::fail("Failed to read {}: {}", file_name(file), bytes.error().message);
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes->data(), bytes->size()))
    return core::fail("Failed to decode {}: {}", file_name(file), img.message);
  // Requests a conversion: a file without transparency comes out with alpha 255. It must be set
  // before PNG_IMAGE_SIZE, which depends on it: 100x40 gives 16000 bytes.
  img.format = PNG_FORMAT_RGBA;
  Raster r;
  r.width = img.width;
  r.height = img.height;
  r.channels = 4;
  try {
    r.pixels.resize(PNG_IMAGE_SIZE(img));
  } catch (const std::bad_alloc&) {
    // libpng holds reader state between the begin and finish calls. Those calls release it
    // themselves, so only this exit has to.
    png_image_free(&img);
    throw;
  }
  if (!png_image_finish_read(&img, nullptr, r.pixels.data(), 0, nullptr))
    return core::fail("Failed to decode {}: {}", file_name(file), img.message);
  return r;
}

struct PngRgbEncoder::State {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::string bytes;
  std::string error;
  bool failed = false;
};

namespace {

void png_fail(png_structp png, png_const_charp message) {
  auto* s = static_cast<PngRgbEncoder::State*>(png_get_error_ptr(png));
  s->error = message;
  png_longjmp(png, 1);
}

void png_warn(png_structp, png_const_charp) {}

void png_append(png_structp png, png_bytep data, png_size_t size) {
  auto* s = static_cast<PngRgbEncoder::State*>(png_get_io_ptr(png));
  try {
    s->bytes.append(reinterpret_cast<const char*>(data), size);
  } catch (const std::bad_alloc&) {
    png_error(png, "out of memory");
  }
}

// Memory needs no flushing, but a null callback would make libpng fall back to its default, which
// treats the io pointer as a FILE.
void png_no_flush(png_structp) {}

}  // namespace

PngRgbEncoder::PngRgbEncoder(std::uint32_t width, std::uint32_t height) : s_(std::make_unique<State>()) {
  State& s = *s_;
  s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s, png_fail, png_warn);
  if (s.png) s.info = png_create_info_struct(s.png);
  if (!s.png || !s.info) {
    s.failed = true;
    s.error = "out of memory";
    return;
  }
  if (setjmp(png_jmpbuf(s.png))) {
    s.failed = true;
    return;
  }
  png_set_write_fn(s.png, &s, png_append, png_no_flush);
  png_set_IHDR(s.png, s.info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // The launch waits for this file and it is read once: favour speed over size.
  png_set_compression_level(s.png, 2);
  png_set_filter(s.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  // Emits the header, so the settings above must come before it and the first row after it.
  png_write_info(s.png, s.info);
}

PngRgbEncoder::~PngRgbEncoder() {
  if (s_->png) png_destroy_write_struct(&s_->png, s_->info ? &s_->info : nullptr);
}

void PngRgbEncoder::write_row(const std::uint8_t* rgb) {
  State& s = *s_;
  if (s.failed) return;
  // A jump target must belong to a live frame. The one armed in the constructor ended when it
  // returned, so this call arms its own.
  if (setjmp(png_jmpbuf(s.png))) {
    s.failed = true;
    return;
  }
  png_write_row(s.png, rgb);
}

// Expects all rows to have been written. The bytes are moved out, so call it once.
core::Result<std::string> PngRgbEncoder::finish() {
  if (!s_->failed) {
    if (setjmp(png_jmpbuf(s_->png))) {
      s_->failed = true;
    } else {
      png_write_end(s_->png, nullptr);
    }
  }
  if (s_->failed) return core::fail(s_->error);
  return std::move(s_->bytes);
}

}  // namespace launch::image
