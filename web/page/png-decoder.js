// PNG pictures as the desktop program reads them, value for value. The browser's own image
// decoders multiply colours by alpha on the way (a half-transparent pixel loses its low bits, a
// transparent one its colour), so PNG rows are unpacked here, inflated by the browser's own
// DecompressionStream. 16-bit samples are narrowed as the desktop program narrows them. Used by
// engine-worker.js.
"use strict";

const PngDecoder = (() => {
    class PngError extends Error {}

    const kCrcTable = (() => {
        const table = new Uint32Array(256);
        for (let n = 0; n < 256; ++n) {
            let c = n;
            for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
            table[n] = c >>> 0;
        }
        return table;
    })();

    function crc32(bytes, start, end) {
        let c = 0xffffffff;
        for (let i = start; i < end; ++i) c = kCrcTable[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
        return (c ^ 0xffffffff) >>> 0;
    }

    const kSignature = [137, 80, 78, 71, 13, 10, 26, 10];
    // Adam7: first column, first row, column step, row step of each pass.
    const kPasses = [[0, 0, 8, 8], [4, 0, 8, 8], [0, 4, 4, 8], [2, 0, 4, 4], [0, 2, 2, 4],
        [1, 0, 2, 2], [0, 1, 1, 2]];
    const kChannels = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 };
    const kDepths = { 0: [1, 2, 4, 8, 16], 2: [8, 16], 3: [1, 2, 4, 8], 4: [8, 16], 6: [8, 16] };

    function isPng(bytes) {
        return bytes.length >= 8 && kSignature.every((b, i) => bytes[i] === b);
    }

    // The chunks that make the picture; a damaged critical chunk fails the file, a damaged
    // ancillary one is left out, as libpng does.
    function readChunks(bytes) {
        const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
        const found = { header: null, palette: null, transparency: null, data: [] };
        let at = 8;
        for (;;) {
            if (at + 12 > bytes.length) throw new PngError("cut off");
            const length = view.getUint32(at);
            if (length > 0x7fffffff || at + 12 + length > bytes.length) throw new PngError("cut off");
            const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
            const body = bytes.subarray(at + 8, at + 8 + length);
            const critical = (bytes[at + 4] & 0x20) === 0;
            const intact = crc32(bytes, at + 4, at + 8 + length) === view.getUint32(at + 8 + length);
            at += 12 + length;
            if (!intact) {
                if (critical) throw new PngError("damaged chunk");
                continue;
            }
            if (type === "IHDR") {
                if (length !== 13 || found.header) throw new PngError("bad header");
                const h = new DataView(body.buffer, body.byteOffset, 13);
                found.header = {
                    width: h.getUint32(0), height: h.getUint32(4), depth: body[8],
                    colourType: body[9], compression: body[10], filter: body[11], interlace: body[12],
                };
            } else if (!found.header) {
                throw new PngError("no header");
            } else if (type === "PLTE") {
                if (length % 3 !== 0 || length === 0 || length > 768) throw new PngError("bad palette");
                found.palette = body;
            } else if (type === "tRNS") {
                found.transparency = body;
            } else if (type === "IDAT") {
                found.data.push(body);
            } else if (type === "IEND") {
                return found;
            } else if (critical) {
                throw new PngError("unknown critical chunk");
            }
        }
    }

    async function inflate(parts) {
        const stream = new Blob(parts).stream().pipeThrough(new DecompressionStream("deflate"));
        return new Uint8Array(await new Response(stream).arrayBuffer());
    }

    // One loop per filter type, so that the common ones run without a test per byte.
    function unfilter(data, at, rows, rowBytes, pixelBytes) {
        const out = new Uint8Array(rows * rowBytes);
        const p = pixelBytes;
        for (let y = 0; y < rows; ++y) {
            const filter = data[at];
            const s = at + 1;
            const row = y * rowBytes, up = row - rowBytes;
            at = s + rowBytes;
            const n = rowBytes;
            if (filter === 0) {
                out.set(data.subarray(s, s + n), row);
            } else if (filter === 1) {
                for (let i = 0; i < p && i < n; ++i) out[row + i] = data[s + i];
                for (let i = p; i < n; ++i) out[row + i] = data[s + i] + out[row + i - p];
            } else if (filter === 2) {
                if (y === 0) out.set(data.subarray(s, s + n), row);
                else for (let i = 0; i < n; ++i) out[row + i] = data[s + i] + out[up + i];
            } else if (filter === 3) {
                for (let i = 0; i < n; ++i) {
                    const a = i >= p ? out[row + i - p] : 0;
                    const b = y > 0 ? out[up + i] : 0;
                    out[row + i] = data[s + i] + ((a + b) >> 1);
                }
            } else if (filter === 4) {
                for (let i = 0; i < n; ++i) {
                    const a = i >= p ? out[row + i - p] : 0;
                    const b = y > 0 ? out[up + i] : 0;
                    const c = y > 0 && i >= p ? out[up + i - p] : 0;
                    const pa = b > c ? b - c : c - b; // |p - a| with p = a + b - c
                    const pb = a > c ? a - c : c - a;
                    const pc = a + b > 2 * c ? a + b - 2 * c : 2 * c - a - b;
                    out[row + i] = data[s + i] + (pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
                }
            } else {
                throw new PngError("bad filter");
            }
        }
        return { rows: out, next: at };
    }

    // A 16-bit sample narrowed to the nearest 8-bit value, as Qt narrows it.
    const narrow16 = (v) => Math.floor((v * 255 + 32767) / 65535);

    async function decode(bytes, maxPixels, checkSize) {
        if (!isPng(bytes)) throw new PngError("not a PNG");
        const chunks = readChunks(bytes);
        const h = chunks.header;
        const channels = h && kChannels[h.colourType];
        if (!channels || !kDepths[h.colourType].includes(h.depth) || h.compression !== 0 ||
            h.filter !== 0 || h.interlace > 1 || h.width === 0 || h.height === 0)
            throw new PngError("bad header");
        checkSize(h.width, h.height);
        if (h.colourType === 3 && !chunks.palette) throw new PngError("no palette");
        if (chunks.data.length === 0) throw new PngError("no data");
        const { width, height, depth } = h;
        const data = await inflate(chunks.data);

        const bitsPerPixel = channels * depth;
        const pixelBytes = Math.max(1, bitsPerPixel >> 3);
        const maxSample = (1 << Math.min(depth, 8)) - 1;
        const palette = chunks.palette;
        const paletteSize = palette ? palette.length / 3 : 0;
        const trns = chunks.transparency;
        let key = null; // the colour that tRNS makes transparent, as raw samples
        if (trns && h.colourType === 0 && trns.length >= 2) key = [(trns[0] << 8) | trns[1]];
        if (trns && h.colourType === 2 && trns.length >= 6)
            key = [(trns[0] << 8) | trns[1], (trns[2] << 8) | trns[3], (trns[4] << 8) | trns[5]];

        const out = new Uint8ClampedArray(width * height * 4);
        if (depth === 8 && !h.interlace && (h.colourType === 6 || (h.colourType === 2 && !key))) {
            // The common pictures, without the general loop's per-sample work.
            const rowBytes = width * channels;
            if (data.length < height * (rowBytes + 1)) throw new PngError("cut off");
            const { rows } = unfilter(data, 0, height, rowBytes, pixelBytes);
            if (channels === 4) {
                out.set(rows);
            } else {
                for (let i = 0, o = 0; i < rows.length; i += 3, o += 4) {
                    out[o] = rows[i];
                    out[o + 1] = rows[i + 1];
                    out[o + 2] = rows[i + 2];
                    out[o + 3] = 255;
                }
            }
            return { width, height, pixels: out.buffer };
        }
        const sample = new Array(4);
        let at = 0;
        const passes = h.interlace ? kPasses : [[0, 0, 1, 1]];
        for (const [x0, y0, dx, dy] of passes) {
            const columns = Math.ceil((width - x0) / dx), rowsInPass = Math.ceil((height - y0) / dy);
            if (columns <= 0 || rowsInPass <= 0) continue;
            const rowBytes = Math.ceil((columns * bitsPerPixel) / 8);
            if (at + rowsInPass * (rowBytes + 1) > data.length) throw new PngError("cut off");
            const { rows, next } = unfilter(data, at, rowsInPass, rowBytes, pixelBytes);
            at = next;
            for (let py = 0; py < rowsInPass; ++py) {
                const row = py * rowBytes;
                let o = ((y0 + py * dy) * width + x0) * 4;
                for (let px = 0; px < columns; ++px, o += 4 * dx) {
                    for (let c = 0; c < channels; ++c) {
                        const i = px * channels + c;
                        if (depth === 8) sample[c] = rows[row + i];
                        else if (depth === 16) sample[c] = (rows[row + 2 * i] << 8) | rows[row + 2 * i + 1];
                        else {
                            const bit = i * depth;
                            sample[c] = (rows[row + (bit >> 3)] >> (8 - depth - (bit & 7))) & maxSample;
                        }
                    }
                    const to8 = (v) => (depth === 16 ? narrow16(v) : depth === 8 ? v : (v * 255) / maxSample);
                    switch (h.colourType) {
                    case 0: {
                        const g = to8(sample[0]);
                        out[o] = out[o + 1] = out[o + 2] = g;
                        out[o + 3] = key && sample[0] === key[0] ? 0 : 255;
                        break;
                    }
                    case 2:
                        out[o] = to8(sample[0]);
                        out[o + 1] = to8(sample[1]);
                        out[o + 2] = to8(sample[2]);
                        out[o + 3] = key && sample[0] === key[0] && sample[1] === key[1] &&
                            sample[2] === key[2] ? 0 : 255;
                        break;
                    case 3: {
                        // An index past the palette reads as opaque black.
                        const index = sample[0];
                        if (index < paletteSize) {
                            out[o] = palette[3 * index];
                            out[o + 1] = palette[3 * index + 1];
                            out[o + 2] = palette[3 * index + 2];
                            out[o + 3] = trns && index < trns.length ? trns[index] : 255;
                        } else {
                            out[o + 3] = 255;
                        }
                        break;
                    }
                    case 4: {
                        const g = to8(sample[0]);
                        out[o] = out[o + 1] = out[o + 2] = g;
                        out[o + 3] = to8(sample[1]);
                        break;
                    }
                    default:
                        out[o] = to8(sample[0]);
                        out[o + 1] = to8(sample[1]);
                        out[o + 2] = to8(sample[2]);
                        out[o + 3] = to8(sample[3]);
                    }
                }
            }
        }
        return { width, height, pixels: out.buffer };
    }

    return { decode, isPng, PngError };
})();
