#!/usr/bin/python3
"""Prints the measured character of an impulse response stored as a WAVE file.

    analyse_impulse_response.py <file.wav>

Levels are in dB relative to full scale. The spectrum is the power of both
channels averaged, smoothed over a third of an octave around each frequency
and given relative to the maximum of the smoothed curve between 20 Hz and
20 kHz.
"""

import struct
import sys

import numpy as np

REPORT_HZ = (20, 40, 80, 125, 200, 500, 1000, 2000, 5000, 8000, 10000, 20000)
RMS_WINDOWS_MS = ((0, 20), (20, 40), (40, None))
# The plug-in's convolution trims leading and trailing frames quieter than
# this in every channel.
TRIM_THRESHOLD_DB = -80.0
# Fine enough that even the 20 Hz third octave (4.6 Hz wide) spans many bins.
MIN_FFT_SIZE = 1 << 18
# Grid on which the maximum of the smoothed curve is searched.
MAX_SEARCH_STEPS_PER_OCTAVE = 48


def read_chunks(data):
    if data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError("not a RIFF WAVE file")
    riff_size = struct.unpack_from("<I", data, 4)[0]
    chunks = []
    offset = 12
    while offset + 8 <= len(data):
        chunk_id = data[offset:offset + 4].decode("latin-1")
        size = struct.unpack_from("<I", data, offset + 4)[0]
        chunks.append((chunk_id, offset, size))
        # Odd-sized chunks are followed by a pad byte.
        offset += 8 + size + (size & 1)
    return riff_size, chunks


def decode_samples(data, fmt, data_offset, data_size):
    tag, channels, rate, _, block_align, bits = struct.unpack_from("<HHIIHH", data, fmt)
    raw = np.frombuffer(data, dtype=np.uint8, count=data_size, offset=data_offset)
    frames = data_size // block_align
    raw = raw[:frames * block_align]

    if tag == 3 and bits == 32:
        samples = raw.view("<f4").astype(np.float64)
    elif tag == 1 and bits in (16, 24, 32):
        width = bits // 8
        bytes_per_sample = raw.reshape(-1, width).astype(np.int64)
        values = np.zeros(len(bytes_per_sample), dtype=np.int64)
        for i in range(width):
            values |= bytes_per_sample[:, i] << (8 * i)
        sign_bit = 1 << (bits - 1)
        values = (values ^ sign_bit) - sign_bit
        samples = values / float(sign_bit)
    else:
        raise ValueError(f"unsupported format tag {tag} with {bits} bits")

    return rate, samples.reshape(frames, channels).T, (tag, channels, rate, block_align, bits)


def db(power):
    return 10.0 * np.log10(np.maximum(power, 1e-30))


def third_octave_smoother(signal_channels, rate):
    size = max(MIN_FFT_SIZE, 1 << int(np.ceil(np.log2(signal_channels.shape[1]))))
    power = np.mean(np.abs(np.fft.rfft(signal_channels, n=size, axis=1)) ** 2, axis=0)
    cumulative = np.concatenate(([0.0], np.cumsum(power)))
    bin_hz = rate / size

    def smoothed(hz):
        low = int(np.ceil(hz * 2.0 ** (-1.0 / 6.0) / bin_hz))
        high = min(int(np.floor(hz * 2.0 ** (1.0 / 6.0) / bin_hz)), len(power) - 1)
        high = max(high, low)
        return (cumulative[high + 1] - cumulative[low]) / (high - low + 1)

    return smoothed


def analyse(path):
    with open(path, "rb") as f:
        data = f.read()

    riff_size, chunks = read_chunks(data)
    print(f"file: {path}, {len(data)} bytes, RIFF size {riff_size} (file - 8 = {len(data) - 8})")
    for chunk_id, offset, size in chunks:
        print(f"  chunk {chunk_id!r} at {offset}: {size} bytes")

    by_id = {chunk_id: (offset, size) for chunk_id, offset, size in chunks}
    rate, channels, (tag, num_channels, _, block_align, bits) = decode_samples(
        data, by_id["fmt "][0] + 8, by_id["data"][0] + 8, by_id["data"][1])
    frames = channels.shape[1]
    print(f"format: tag {tag}, {num_channels} channels, {rate} Hz, block align {block_align}, "
          f"{bits} bits, {frames} frames ({frames / rate:.4f} s)")

    peak_channel, peak_frame = np.unravel_index(np.argmax(np.abs(channels)), channels.shape)
    peak = channels[peak_channel, peak_frame]
    magnitudes = np.abs(channels).max(axis=0)
    runner_up = np.max(np.delete(magnitudes, peak_frame)) if frames > 1 else 0.0
    print(f"peak: {peak:+.4f} at frame {peak_frame} (channel {peak_channel}); "
          f"largest elsewhere {runner_up:.4f}")
    for index, channel in enumerate(channels):
        print(f"channel {index} first frames: " + ", ".join(f"{v:+.4f}" for v in channel[:6]))

    loud = np.nonzero((np.abs(channels) >= 10.0 ** (TRIM_THRESHOLD_DB / 20.0)).any(axis=0))[0]
    if len(loud) > 0:
        print(f"frames at or above {TRIM_THRESHOLD_DB:g} dB FS: {loud[0]} to {loud[-1]} "
              f"(kept by the trim: {loud[-1] - loud[0] + 1} of {frames})")

    for start_ms, end_ms in RMS_WINDOWS_MS:
        start = int(round(start_ms * rate / 1000))
        end = frames if end_ms is None else int(round(end_ms * rate / 1000))
        power = np.mean(channels[:, start:end] ** 2)
        label = f"{start_ms}-{end_ms if end_ms is not None else 'end'} ms"
        print(f"RMS {label:>10}: {db(power):7.2f} dB FS")

    if num_channels >= 2:
        left, right = channels[0], channels[1]
        difference = left - right
        print(f"channel difference: RMS of L-R {db(np.mean(difference ** 2)):.2f} dB FS, "
              f"largest |L-R| {np.max(np.abs(difference)):.2e}, "
              f"level L/R {db(np.sum(left ** 2) / np.sum(right ** 2)):+.4f} dB, "
              f"correlation {np.corrcoef(left, right)[0, 1]:.6f}")

    smoothed = third_octave_smoother(channels, rate)
    steps = int(np.log2(20000 / 20) * MAX_SEARCH_STEPS_PER_OCTAVE)
    grid = 20.0 * 2.0 ** (np.arange(steps + 1) / MAX_SEARCH_STEPS_PER_OCTAVE)
    curve = np.array([smoothed(hz) for hz in grid])
    maximum = np.max(curve)
    print(f"third-octave magnitude, maximum at {grid[np.argmax(curve)]:.1f} Hz:")
    for hz in REPORT_HZ:
        print(f"  {hz:>6} Hz: {db(smoothed(hz) / maximum):7.2f} dB")


def main():
    if len(sys.argv) != 2:
        print(f"usage: {sys.argv[0]} <file.wav>", file=sys.stderr)
        return 2
    analyse(sys.argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main())
