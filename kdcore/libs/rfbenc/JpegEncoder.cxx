/*
 * Compresses rectangles to JPEG with libjpeg, writing straight into the caller's output stream. A
 * custom destination manager hands the library the stream's free space. When that space runs out
 * mid-line, output continues in a spill buffer that is copied to the stream before the next
 * scanline. Library errors longjmp back into compressImage, which returns false, so compress can
 * abort and throw with the text captured by output_message. Formats the library can read as stored
 * are passed from the pixel buffer; others are converted to three-byte RGB one row at a time.
 */
#include <rfbenc/JpegEncoder.h>

#include <rdr/InStream.h>

#include <plat/Assertion.h>
#include <plat/ConfigParameter.h>
#include <plat/LogSrc.h>

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace rfb {

namespace {

plat::LogSrc& vlog() {
  static plat::LogSrc log("JpegEncoder");
  return log;
}

// Ranges from 0 to 100 and defaults to 50. It seeds every new compressor, and a client's configure
// message can change it per encoder.
plat::IntParameter jpegQuality(
    "JpegQuality", "Default JPEG compression.  0 - Maximum compression, 100 = Maximum quality", 50,
    true, nullptr, 0, 100);

// kMinSpace is the least free space asked of the output stream; kSpillReserve is the least asked
// of the spill buffer.
constexpr int kMinSpace = 512;
constexpr int kSpillReserve = 4096;
constexpr int kSettingQuality = 1;

// Each pixel the three bytes red, green, blue.
const PixelFormat& rgb24() {
  static const PixelFormat pf(24, 24, false, true, 255, 255, 255, 0, 8, 16);
  return pf;
}

// The library's colour space that reads a format's pixels as stored, or JCS_UNKNOWN.
J_COLOR_SPACE directColourSpace(const PixelFormat& pf) {
  // Only 32-bit true-colour, native-endian formats with 8-bit channels qualify. The three shifts
  // then pick the extended colour space.
  if (pf.bpp != 32 || !pf.trueColour || !pf.isNativeEndian() || pf.redMax != 255 ||
      pf.greenMax != 255 || pf.blueMax != 255)
    return JCS_UNKNOWN;
  if (pf.redShift == 16 && pf.greenShift == 8 && pf.blueShift == 0) return JCS_EXT_BGRX;
  if (pf.redShift == 0 && pf.greenShift == 8 && pf.blueShift == 16) return JCS_EXT_RGBX;
  if (pf.redShift == 24 && pf.greenShift == 16 && pf.blueShift == 8) return JCS_EXT_XBGR;
  if (pf.redShift == 8 && pf.greenShift == 16 && pf.blueShift == 24) return JCS_EXT_XRGB;
  return JCS_UNKNOWN;
}

}  // namespace

JpegException::JpegException(const char* text) noexcept : plat::Exception("JPEG error: ") {
  appendFmt("%s", text);
}

// The library's error and destination managers come first in Errors and Destination. This lets the
// callbacks cast the library's pointer back to the struct and reach owner.
struct JpegCompressor::Private {
  jpeg_compress_struct cinfo{};
  struct Errors {
    jpeg_error_mgr mgr;
    JpegCompressor* owner;
    jmp_buf jump;
    // Set only while compressImage's setjmp is armed; error_exit asserts it before jumping.
    bool compressing = false;
  } errors{};
  struct Destination {
    jpeg_destination_mgr mgr;
    JpegCompressor* owner;
  } dest{};
};

namespace {

JpegCompressor::Private::Errors* errorsOf(j_common_ptr c) {
  return reinterpret_cast<JpegCompressor::Private::Errors*>(c->err);
}

}  // namespace

JpegCompressor::JpegCompressor(int protocolMajor, bool forJrle)
    : p(std::make_unique<Private>()), spill(kSpillReserve), protocolMajor(protocolMajor) {
  PLAT_ASSERT(rgb24().isNativeEndian());
  rgbView.setPf(rgb24());
  jpeg_compress_struct& c = p->cinfo;
  c.err = jpeg_std_error(&p->errors.mgr);
  p->errors.owner = this;
  // Control goes back to the compressing routine; nothing throws through the library's frames.
  p->errors.mgr.error_exit = [](j_common_ptr c) {
    Private::Errors* e = errorsOf(c);
    (*c->err->output_message)(c);
    PLAT_ASSERT(e->compressing);
    longjmp(e->jump, 1);
  };
  // Keeps the text for the JpegException and logs it.
  p->errors.mgr.output_message = [](j_common_ptr c) {
    char text[JMSG_LENGTH_MAX];
    (*c->err->format_message)(c, text);
    errorsOf(c)->owner->message = plat::String(text);
    vlog().info("JPEG error: %s", text);
  };
  jpeg_create_compress(&c);

  p->dest.owner = this;
  p->dest.mgr.init_destination = [](j_compress_ptr c) {
    reinterpret_cast<Private::Destination*>(c->dest)->owner->giveSpace();
  };
  // Called when free_in_buffer reaches zero, so everything up to handedEnd has been written. The
  // target's pointer is moved there, and the library then continues in the spill buffer.
  p->dest.mgr.empty_output_buffer = [](j_compress_ptr c) -> boolean {
    JpegCompressor* self = reinterpret_cast<Private::Destination*>(c->dest)->owner;
    // Everything handed out is full: keep it and go on in the spill buffer.
    (self->spilling ? self->spill : *self->out).setptr(self->handedEnd);
    self->spilling = true;
    self->giveSpace();
    return TRUE;
  };
  // Called by jpeg_finish_compress to record the final bytes in the target.
  p->dest.mgr.term_destination = [](j_compress_ptr c) {
    reinterpret_cast<Private::Destination*>(c->dest)->owner->commit();
  };
  c.dest = &p->dest.mgr;

  // A placeholder 1x1 RGB image, because jpeg_set_defaults needs the input colour space.
  // compressImage sets the real size and space for each image.
  c.image_width = 1;
  c.image_height = 1;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  setQuality(jpegQuality.getValue());
  // Optimised coding computes Huffman tables for each image instead of using the standard ones.
  c.optimize_coding = TRUE;
  c.dct_method = JDCT_IFAST;
  // No JFIF header for JRLE or for major versions 4 and up.
  if (forJrle || protocolMajor >= 4) c.write_JFIF_header = FALSE;
}

JpegCompressor::~JpegCompressor() {
  jpeg_destroy_compress(&p->cinfo);
}

void JpegCompressor::setQuality(int q) {
  // Logs only when an earlier quality is known, that is, non-negative.
  if (q == quality) return;
  if (quality >= 0) vlog().debug("SetQuality %d, was %d", q, quality);
  // Forcing baseline limits the quantisation values to 8 bits.
  jpeg_set_quality(&p->cinfo, q, TRUE);
  // The viewer derives the tables from the quality byte: never send them.
  if (protocolMajor >= 6) jpeg_suppress_tables(&p->cinfo, TRUE);
  quality = q;
}

void JpegCompressor::giveSpace() {
  jpeg_destination_mgr& d = p->dest.mgr;
  rdr::OutStream& target = spilling ? spill : *out;
  const int want = spilling ? kSpillReserve : kMinSpace;
  // Asks the stream for at least want bytes when less is free.
  if (target.getEnd() - target.getPtr() < want) target.overrun(want, 1);
  d.next_output_byte = target.getPtr();
  d.free_in_buffer = target.getEnd() - target.getPtr();
  // Remembered so empty_output_buffer can mark the whole handed space as written.
  handedEnd = target.getEnd();
}

void JpegCompressor::commit() {
  rdr::OutStream& target = spilling ? spill : *out;
  // The library wrote directly into the target's buffer; this moves the target's pointer past
  // those bytes.
  target.setptr(p->dest.mgr.next_output_byte);
}

// The stream's pointer was set to handedEnd when spilling began, so the spilled bytes are appended
// right after the directly written ones.
void JpegCompressor::drainSpill() {
  commit();
  if (!spilling) return;
  spilling = false;
  out->writeBytes(spill.data(), spill.length());
  spill.clear();
}

void JpegCompressor::compress(const Rect& r, rdr::OutStream& os, const PixelBuffer& source) {
  // Version 6 puts the quality byte ahead of the image, matching the suppressed tables.
  if (protocolMajor >= 6) os.writeU8(static_cast<uint8_t>(quality));
  out = &os;
  spilling = false;
  spill.clear();
  const J_COLOR_SPACE direct = directColourSpace(source.getPf());
  if (direct == JCS_UNKNOWN) {
    rgbView.setSource(&source);
    // Three bytes per pixel for the converted row.
    row.resize(size_t(r.width()) * 3);
  }
  const bool ok = compressImage(r, source);
  // Cleared so no callback can reach the caller's stream after this call.
  out = nullptr;
  if (!ok) {
    // Resets the library so the next compress starts clean.
    jpeg_abort_compress(&p->cinfo);
    spilling = false;
    throw JpegException(message.c_str());
  }
}

bool JpegCompressor::compressImage(const Rect& r, const PixelBuffer& source) {
  jpeg_compress_struct& c = p->cinfo;
  Private::Errors& e = p->errors;
  // No object with a destructor lives in this frame: the library's errors jump back here.
  if (setjmp(e.jump)) {
    e.compressing = false;
    return false;
  }
  e.compressing = true;
  const J_COLOR_SPACE direct = directColourSpace(source.getPf());
  c.image_width = static_cast<JDIMENSION>(r.width());
  c.image_height = static_cast<JDIMENSION>(r.height());
  c.in_color_space = direct == JCS_UNKNOWN ? JCS_RGB : direct;
  // Four components for the direct 32-bit forms, three for converted RGB.
  c.input_components = direct == JCS_UNKNOWN ? 3 : 4;
  // FALSE leaves out tables already marked as sent, including those suppressed for version 6.
  jpeg_start_compress(&c, FALSE);
  int stride = 0;
  const uint8_t* pixels = direct == JCS_UNKNOWN ? nullptr : source.getPixelsR(r, &stride);
  for (int y = r.y1; y < r.y2; ++y) {
    // Space in the stream for this line; what went to the spill buffer goes out first.
    drainSpill();
    giveSpace();
    JSAMPROW line;
    if (pixels) {
      // stride counts pixels, hence the four bytes per pixel.
      line = const_cast<JSAMPROW>(pixels + size_t(y - r.y1) * stride * 4);
    } else {
      rgbView.getImage(row.data(), Rect(r.x1, y, r.x2, y + 1));
      line = row.data();
    }
    jpeg_write_scanlines(&c, &line, 1);
  }
  // After the last scanline, space for jpeg_finish_compress. Its term_destination commits, and the
  // final drain moves anything it spilled.
  drainSpill();
  giveSpace();
  jpeg_finish_compress(&c);
  drainSpill();
  e.compressing = false;
  return true;
}

JpegEncoder::JpegEncoder(EncoderCallback* callback, int encoding)
    : Encoder(callback, encoding), compressor(callback->getProtocolMajor(), false) {}

JpegEncoder::JpegEncoder(EncoderCallback* callback, bool forJrle)
    : Encoder(callback, encodingJPEG), compressor(callback->getProtocolMajor(), forJrle) {}

void JpegEncoder::alignRegion(Region& region, Point gridOrigin) {
  // Rounds the region outward to 16x16 cells measured from gridOrigin.
  region = region.roundToGrid(Point(16, 16), gridOrigin);
}

void JpegEncoder::encodeRect(const Rect& r, rdr::OutStream& os, const PixelBuffer&,
                             const PixelBuffer& sourcePixels) {
  compressor.compress(r, os, sourcePixels);
}

bool JpegEncoder::configure(rdr::InStream& is) {
  const int id = is.readU16();
  if (id != kSettingQuality) {
    vlog().debug("unknown Id: %d", id);
    // Unknown ids are logged and accepted, and nothing more is read for them.
    return true;
  }
  const uint32_t q = is.readU32();
  // The value is unsigned, so only values above 100 are out of range.
  if (q > 100) throw plat::ProtocolError().formatMessage("jpeg quality %d out of range", int(q));
  compressor.setQuality(static_cast<int>(q));
  return true;
}

}  // namespace rfb
