#!/usr/bin/env python3
"""Writes the tones of the load and capacity runs into the folder given:
play.wav (440/660 Hz, the speakers) and mic.wav (550/825 Hz, the microphones),
each one second of 48 kHz stereo 16-bit, whole periods, which the simulator
repeats; every session then carries the same work."""
import math
import struct
import sys
import wave


def main(folder):
    for name, left, right in (("play.wav", 440.0, 660.0), ("mic.wav", 550.0, 825.0)):
        with wave.open(f"{folder}/{name}", "wb") as w:
            w.setnchannels(2)
            w.setsampwidth(2)
            w.setframerate(48000)
            frames = bytearray()
            for i in range(48000):
                frames += struct.pack("<hh", round(9000 * math.sin(2 * math.pi * left * i / 48000)),
                                      round(9000 * math.sin(2 * math.pi * right * i / 48000)))
            w.writeframes(bytes(frames))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: make-tones.py FOLDER")
    main(sys.argv[1])
