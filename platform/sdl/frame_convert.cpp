#include "platform/sdl/frame_convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace drills::detail {

namespace {

// A row of blend(a[x], b[x], w): the filter's step between two picture rows.
// Most of a sharp-bilinear frame's time goes here, so it takes four pixels
// at a time where the machine can (every x86-64 can), with the same
// arithmetic as blend().
void blend_rows(const uint32_t* a, const uint32_t* b, uint32_t* dst, int n, uint32_t w) {
  int x = 0;
#if defined(__SSE2__)
  const __m128i wb = _mm_set1_epi16(static_cast<short>(w));
  const __m128i wa = _mm_set1_epi16(static_cast<short>(256 - w));
  const __m128i zero = _mm_setzero_si128();
  for (; x + 4 <= n; x += 4) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
    // Each channel times its weight: at most 255 * 256, within 16 bits.
    const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(va, zero), wa),
                                                    _mm_mullo_epi16(_mm_unpacklo_epi8(vb, zero), wb)),
                                      8);
    const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(va, zero), wa),
                                                    _mm_mullo_epi16(_mm_unpackhi_epi8(vb, zero), wb)),
                                      8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_packus_epi16(lo, hi));
  }
#endif
  for (; x < n; ++x) dst[x] = blend(a[x], b[x], w);
}

}  // namespace

void FrameScaler::configure(const PictureLayout& layout, int picture_height) {
  layout_ = layout;
  height_ = picture_height;
  row_a_at_ = row_b_at_ = -1;
  if (layout.whole_scale > 0) {
    x_taps_.clear();
    y_taps_.clear();
    return;
  }
  x_taps_ = taps(layout.rect.w, screen_width, layout.prescale);
  y_taps_ = taps(layout.rect.h, picture_height, layout.prescale);
  x_runs_.assign(screen_width, Run{0, 0});
  for (const Tap& t : x_taps_) {
    if (t.weight) {
      x_runs_[t.at].weight = t.weight;
    } else {
      ++x_runs_[t.at].pure;
    }
  }
  row_a_.assign(static_cast<size_t>(layout.rect.w), 0);
  row_b_.assign(static_cast<size_t>(layout.rect.w), 0);
}

std::vector<FrameScaler::Tap> FrameScaler::taps(int out_length, int picture_length, int prescale) {
  std::vector<Tap> t(static_cast<size_t>(out_length));
  const int big = picture_length * prescale;  // the prescaled length
  const double step = static_cast<double>(big) / out_length;
  for (int i = 0; i < out_length; ++i) {
    // Where the output pixel's centre falls in the prescaled picture, in
    // prescaled pixel centres; a linear filter blends the two around it.
    const double u = (i + 0.5) * step - 0.5;
    const int below = static_cast<int>(std::floor(u));
    Tap tap{0, 0};
    if (below < 0) {
      tap.at = 0;
    } else if (below + 1 >= big) {
      tap.at = static_cast<uint16_t>(picture_length - 1);
    } else {
      const int a = below / prescale;
      const int b = (below + 1) / prescale;
      const int w = static_cast<int>(std::lround((u - below) * 256));
      // Inside one picture pixel both prescaled pixels are the same.
      if (a == b || w <= 0) {
        tap.at = static_cast<uint16_t>(a);
      } else if (w >= 256) {
        tap.at = static_cast<uint16_t>(b);
      } else {
        tap.at = static_cast<uint16_t>(a);
        tap.weight = static_cast<uint16_t>(w);
      }
    }
    t[static_cast<size_t>(i)] = tap;
  }
  return t;
}

void FrameScaler::span(const std::vector<Tap>& taps, int from, int to, int& first, int& last) {
  const int n = static_cast<int>(taps.size());
  first = 0;
  while (first < n && taps[first].at + (taps[first].weight ? 1 : 0) < from) ++first;
  last = first;
  while (last < n && taps[last].at < to) ++last;
}

Rect FrameScaler::draw(const uint8_t* picture, const std::array<uint32_t, 16>& lut, Rect changed, void* out,
                       int pitch) {
  changed.x = std::clamp(changed.x, 0, screen_width);
  changed.y = std::clamp(changed.y, 0, height_);
  changed.w = std::clamp(changed.w, 0, screen_width - changed.x);
  changed.h = std::clamp(changed.h, 0, height_ - changed.y);
  if (changed.w == 0 || changed.h == 0) return {};
  auto* bytes = static_cast<uint8_t*>(out);
  return layout_.whole_scale > 0 ? draw_whole(picture, lut, changed, bytes, pitch)
                                 : draw_sharp(picture, lut, changed, bytes, pitch);
}

Rect FrameScaler::draw_whole(const uint8_t* picture, const std::array<uint32_t, 16>& lut, Rect changed, uint8_t* out,
                             int pitch) {
  const int k = layout_.whole_scale;
  const Rect done{layout_.rect.x + changed.x * k, layout_.rect.y + changed.y * k, changed.w * k, changed.h * k};
  const size_t row_bytes = static_cast<size_t>(done.w) * 4;
  for (int y = 0; y < changed.h; ++y) {
    const uint8_t* in = picture + static_cast<size_t>(changed.y + y) * screen_width + changed.x;
    uint8_t* first = out + static_cast<ptrdiff_t>(done.y + y * k) * pitch + static_cast<ptrdiff_t>(done.x) * 4;
    auto* px = reinterpret_cast<uint32_t*>(first);
    if (k == 1) {
      for (int x = 0; x < changed.w; ++x) px[x] = lut[in[x] & 15];
    } else if (k == 2) {
      for (int x = 0; x < changed.w; ++x) px[2 * x] = px[2 * x + 1] = lut[in[x] & 15];
    } else {
      for (int x = 0; x < changed.w; ++x) std::fill_n(px + x * k, k, lut[in[x] & 15]);
    }
    for (int r = 1; r < k; ++r) std::memcpy(first + static_cast<ptrdiff_t>(r) * pitch, first, row_bytes);
  }
  return done;
}

Rect FrameScaler::draw_sharp(const uint8_t* picture, const std::array<uint32_t, 16>& lut, Rect changed, uint8_t* out,
                             int pitch) {
  int x0, x1, y0, y1;
  span(x_taps_, changed.x, changed.x + changed.w, x0, x1);
  span(y_taps_, changed.y, changed.y + changed.h, y0, y1);
  if (x0 >= x1 || y0 >= y1) return {};
  // A cached row is good for this draw alone: the picture changes between.
  row_a_at_ = row_b_at_ = -1;
  // A whole row each time: a run at a time, most of it plain copies of one
  // colour, a blend only where two different colours meet.
  auto resample = [&](int at, std::vector<uint32_t>& row) {
    const uint8_t* in = picture + static_cast<size_t>(at) * screen_width;
    uint32_t* p = row.data();
    for (int i = 0; i < screen_width; ++i) {
      const Run r = x_runs_[static_cast<size_t>(i)];
      const uint32_t c = lut[in[i] & 15];
      for (int k = 0; k < r.pure; ++k) *p++ = c;
      if (r.weight) {
        const uint32_t next = lut[in[i + 1] & 15];
        *p++ = next == c ? c : blend(c, next, r.weight);
      }
    }
  };
  auto same_rows = [&](int a, int b) {
    return a >= 0 && std::memcmp(picture + static_cast<size_t>(a) * screen_width,
                                 picture + static_cast<size_t>(b) * screen_width, screen_width) == 0;
  };
  auto row_of = [&](int at) -> const uint32_t* {
    if (row_a_at_ == at) return row_a_.data();
    if (row_b_at_ == at) return row_b_.data();
    // Screens are mostly rows like the one above: a row resampled already
    // serves every picture row with the same pixels.
    if (same_rows(row_a_at_, at)) {
      row_a_at_ = at;
      return row_a_.data();
    }
    if (same_rows(row_b_at_, at)) {
      row_b_at_ = at;
      return row_b_.data();
    }
    // Rows are asked for in rising order: the older one is no longer needed.
    if (row_a_at_ < row_b_at_) {
      resample(at, row_a_);
      row_a_at_ = at;
      return row_a_.data();
    }
    resample(at, row_b_);
    row_b_at_ = at;
    return row_b_.data();
  };
  for (int y = y0; y < y1; ++y) {
    const Tap t = y_taps_[static_cast<size_t>(y)];
    auto* dst = reinterpret_cast<uint32_t*>(out + static_cast<ptrdiff_t>(layout_.rect.y + y) * pitch) + layout_.rect.x;
    const uint32_t* a = row_of(t.at);
    // Between two equal rows the filter's blend is the row itself.
    if (!t.weight || same_rows(t.at, t.at + 1)) {
      std::memcpy(dst + x0, a + x0, static_cast<size_t>(x1 - x0) * 4);
      continue;
    }
    const uint32_t* b = row_of(t.at + 1);
    a = row_a_at_ == t.at ? row_a_.data() : row_b_.data();  // row_of(t.at + 1) may have moved it
    blend_rows(a + x0, b + x0, dst + x0, x1 - x0, t.weight);
  }
  return {layout_.rect.x + x0, layout_.rect.y + y0, x1 - x0, y1 - y0};
}

}  // namespace drills::detail
