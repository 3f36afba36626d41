// The page's long work, off the page's thread: decoding a picture and running an operation with
// the WebAssembly engine, stripe by stripe so that the page can show progress.
//
// Messages in:  {type: "open", id, file}
//               {type: "run", id, op, threshold, gauss, width, height, first, end, pixels}
//                   rows first .. end - 1 are worked out, the others only read
// Messages out: {type: "ready", engine, maxPixels}
//               {type: "opened", id, width, height, pixels}
//               {type: "progress", id, done}            done in 0..1
//               {type: "done", id, pixels, engineMs, kernelMs}
//                   pixels: rows first .. end - 1; engineMs: the whole run here; kernelMs: the
//                   engine's own calls in it
//               {type: "failed", id, reason, name, width, height}
// Pixels are RGBA rows, top row first, in a transferred ArrayBuffer. A picture with a colour table
// comes as RGBA too: the desktop program widens a table without pure black and white before an
// operation, and through any other table an operation writes what it writes into RGBA.
"use strict";

// The smallest module that uses a SIMD instruction: it validates only where the browser has
// WebAssembly SIMD.
const kSimdProbe = new Uint8Array([
    0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 10, 1, 8, 0, 65, 0, 253,
    15, 253, 98, 11,
]);
// About a megapixel a stripe: progress moves several times a second, and each stripe's own
// copy of the rows around it costs next to nothing.
const kStripePixels = 1 << 20;

const simd = self.name !== "portable" && WebAssembly.validate(kSimdProbe);
const engineName = simd ? "simd" : "portable";
importScripts("png-decoder.js", `quillet-engine-${engineName}.js`);
const enginePromise = QuilletEngine();

class Refusal extends Error {
    constructor(reason, details = {}) {
        super(reason);
        this.reason = reason;
        Object.assign(this, details);
    }
}

// ---- picture sizes from the file's first bytes, before anything is decoded ----------------------

function sizeFromHeader(b) {
    const u16be = (i) => (b[i] << 8) | b[i + 1];
    const u16le = (i) => b[i] | (b[i + 1] << 8);
    const u32be = (i) => ((b[i] << 24) | (b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]) >>> 0;
    const i32le = (i) => b[i] | (b[i + 1] << 8) | (b[i + 2] << 16) | (b[i + 3] << 24);
    const ascii = (i, n) => String.fromCharCode(...b.subarray(i, i + n));
    if (b.length >= 24 && ascii(1, 3) === "PNG")
        return { width: u32be(16), height: u32be(20), type: "image/png" };
    if (b.length >= 10 && ascii(0, 3) === "GIF")
        return { width: u16le(6), height: u16le(8), type: "image/gif" };
    if (b.length >= 26 && ascii(0, 2) === "BM")
        return { width: Math.abs(i32le(18)), height: Math.abs(i32le(22)), type: "image/bmp" };
    if (b.length >= 30 && ascii(0, 4) === "RIFF" && ascii(8, 4) === "WEBP") {
        const chunk = ascii(12, 4);
        if (chunk === "VP8 ")
            return { width: u16le(26) & 0x3fff, height: u16le(28) & 0x3fff, type: "image/webp" };
        if (chunk === "VP8L") {
            const bits = b[21] | (b[22] << 8) | (b[23] << 16) | (b[24] << 24);
            return { width: (bits & 0x3fff) + 1, height: ((bits >> 14) & 0x3fff) + 1, type: "image/webp" };
        }
        if (chunk === "VP8X") {
            const w = 1 + (b[24] | (b[25] << 8) | (b[26] << 16));
            const h = 1 + (b[27] | (b[28] << 8) | (b[29] << 16));
            return { width: w, height: h, type: "image/webp" };
        }
    }
    if (b.length >= 4 && b[0] === 0xff && b[1] === 0xd8) {
        // The first start-of-frame segment holds the size.
        for (let i = 2; i + 9 < b.length; ) {
            if (b[i] !== 0xff) return null;
            const marker = b[i + 1];
            if (marker === 0xff) { ++i; continue; }
            if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc)
                return { width: u16be(i + 7), height: u16be(i + 5), type: "image/jpeg" };
            i += 2 + u16be(i + 2);
        }
        return { type: "image/jpeg" };
    }
    return null;
}

function checkSize(width, height, name, maxPixels) {
    if (width * height > maxPixels) throw new Refusal("too-large", { name, width, height });
}

// ---- decoding -----------------------------------------------------------------------------------

// PNG value for value (png-decoder.js); everything else through the browser's decoder and a
// canvas, which apply the picture's orientation.
async function decode(file, maxPixels) {
    const name = file.name || "";
    const head = new Uint8Array(await file.slice(0, 256 * 1024).arrayBuffer());
    const header = sizeFromHeader(head);
    if (header && header.width !== undefined) checkSize(header.width, header.height, name, maxPixels);
    try {
        if (PngDecoder.isPng(head)) {
            return await PngDecoder.decode(new Uint8Array(await file.arrayBuffer()), maxPixels,
                (width, height) => checkSize(width, height, name, maxPixels));
        }
        return await decodeThroughCanvas(file, name, maxPixels);
    } catch (error) {
        if (error instanceof Refusal) throw error;
        if (error instanceof RangeError) throw new Refusal("no-memory", { name });
        throw new Refusal("not-a-picture", { name });
    }
}

async function decodeThroughCanvas(file, name, maxPixels) {
    const bitmap = await createImageBitmap(file, { premultiplyAlpha: "none", colorSpaceConversion: "none" });
    try {
        const width = bitmap.width, height = bitmap.height;
        checkSize(width, height, name, maxPixels);
        const canvas = new OffscreenCanvas(width, height);
        const context = canvas.getContext("2d", { willReadFrequently: true });
        if (!context) throw new Refusal("no-memory", { name });
        context.drawImage(bitmap, 0, 0);
        const data = context.getImageData(0, 0, width, height).data;
        return { width, height, pixels: data.buffer };
    } finally {
        bitmap.close();
    }
}

// ---- running an operation -----------------------------------------------------------------------

async function run(message) {
    const engine = await enginePromise;
    const { op, threshold, gauss, width, height, first: from, end: to } = message;
    const started = performance.now();
    const picture = engine._quillet_picture(width, height);
    if (!picture) throw new Refusal("no-memory");
    try {
        // The heap may have grown and moved: take its view after every call that allocates.
        engine.HEAPU8.set(new Uint8Array(message.pixels), picture);
        message.pixels = null;
        const rowBytes = width * 4;
        const out = new Uint8ClampedArray((to - from) * rowBytes);
        const stripeRows = Math.max(16, Math.ceil(kStripePixels / width));
        let kernelMs = 0;
        for (let first = from; first < to; first += stripeRows) {
            const end = Math.min(first + stripeRows, to);
            const called = performance.now();
            const status = engine._quillet_run_stripe(op, threshold, gauss ? 1 : 0, first, end);
            kernelMs += performance.now() - called;
            if (status !== 0) throw new Refusal("no-memory");
            const result = engine._quillet_stripe_result();
            out.set(engine.HEAPU8.subarray(result, result + (end - first) * rowBytes),
                (first - from) * rowBytes);
            self.postMessage({ type: "progress", id: message.id, done: (end - from) / (to - from) });
        }
        return { pixels: out.buffer, engineMs: performance.now() - started,
                 kernelMs };
    } finally {
        engine._quillet_release();
    }
}

// ---- messages -----------------------------------------------------------------------------------

let maxPixels = 0;
const ready = enginePromise.then((engine) => {
    maxPixels = engine._quillet_max_pixels();
    self.postMessage({ type: "ready", engine: engineName, maxPixels });
});

// One message at a time, in order: a run never overlaps another.
let queue = ready;
self.onmessage = (event) => {
    const message = event.data;
    queue = queue.then(() => handle(message));
};

async function handle(message) {
    try {
        if (message.type === "open") {
            const picture = await decode(message.file, maxPixels);
            self.postMessage({ type: "opened", id: message.id, ...picture }, [picture.pixels]);
        } else if (message.type === "run") {
            const result = await run(message);
            self.postMessage({ type: "done", id: message.id, ...result }, [result.pixels]);
        }
    } catch (error) {
        const refusal = error instanceof Refusal ? error
            : new Refusal(error instanceof RangeError ? "no-memory" : "failed");
        self.postMessage({
            type: "failed", id: message.id, reason: refusal.reason, name: refusal.name,
            width: refusal.width, height: refusal.height,
        });
    }
}
