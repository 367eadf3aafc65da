#!/bin/sh
# Writes the demo image examples/demo-fu6812l.hex (or the path given): 2 KiB for an FU6812L at
# address 0, a byte pattern with a readable banner at 0x0040, as Intel HEX with 16 data bytes
# a record. Deterministic: the same bytes on every run.
set -eu
out="${1:-$(dirname "$0")/demo-fu6812l.hex}"
awk 'BEGIN {
    banner = "Korvex200QTS demo image for FU6812L"
    for (c = 32; c < 127; c++) code[sprintf("%c", c)] = c
    for (a = 0; a < 2048; a++) b[a] = (a * 37 + 11) % 256
    for (i = 1; i <= length(banner); i++) b[63 + i] = code[substr(banner, i, 1)]
    for (a = 0; a < 2048; a += 16) {
        line = sprintf(":10%04X00", a)
        sum = 16 + int(a / 256) + a % 256
        for (i = 0; i < 16; i++) { line = line sprintf("%02X", b[a + i]); sum += b[a + i] }
        printf "%s%02X\n", line, (256 - sum % 256) % 256
    }
    print ":00000001FF"
}' > "$out"
