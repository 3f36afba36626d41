// The page: what the window does, in a browser. The picture is decoded and worked on in
// engine-worker.js; this file keeps the current picture and its undo copies, shows it 1:1 and
// runs the tool panel. Everything happens on the visitor's machine.
"use strict";

const kTexts = {
    ready: "就绪",
    opening: "正在打开“%1”…",
    working: "正在处理图片…",
    cancelling: "正在取消…",
    notAPicture: "无法将文件“%1”作为图片打开。",
    noMemory: "内存不足。",
    tooLarge: "图片“%1”有 %2 × %3 像素，超出了此页面能处理的 %4 万像素。",
    failed: "处理图片时出错，图片没有改变。",
    noWorker: "此浏览器无法在后台处理图片（需要 Web Worker 和 WebAssembly）。",
    size: "%1 × %2 像素",
};
// The window keeps 1024 undo copies; a tab holds far less memory, so the oldest copies go once
// the copies together pass this many bytes.
const kUndoEntries = 1024;
const kUndoBytes = 512 * 1024 * 1024;

function format(text, ...args) {
    return text.replace(/%(\d)/g, (_, n) => String(args[Number(n) - 1]));
}

const $ = (id) => document.getElementById(id);
const ui = {
    open: $("open"), undo: $("undo"), save: $("save"), file: $("file"), status: $("status"),
    view: $("view"), hint: $("hint"), canvas: $("picture"), panel: $("panel"),
    gauss: $("gauss"), threshold: $("threshold"), work: $("work"), progress: $("progress"),
    cancel: $("cancel"), message: $("message"), messageText: $("message-text"),
    messageOk: $("message-ok"),
};
const operationButtons = [$("outline"), $("opening"), $("closing")];

const state = {
    picture: null, // {width, height, pixels: Uint8ClampedArray} or null
    name: "",
    undo: [],
    undoBytes: 0,
    busy: false,
    engine: "",
    maxPixels: 0,
    panelShown: false,
    panelPlaced: false,
};

// ---- the workers --------------------------------------------------------------------------------

// A picture is shared out in bands of rows between several workers, each with its own engine,
// as the desktop program shares it between threads; below this many pixels a band is not worth
// a worker's copies.
const kMaxWorkers = 8;
const kMinPixelsPerWorker = 1 << 20;
// The rows around a band that an operation reads: two for the smoothed outline.
const kContextRows = 2;

class EngineWorker {
    constructor(engine) {
        this.worker = new Worker("engine-worker.js", { name: engine });
        this.nextId = 1;
        this.pending = null; // {id, resolve, reject, onProgress}
        this.ready = new Promise((resolve) => { this.onReady = resolve; });
        this.worker.onmessage = (event) => this.receive(event.data);
        this.worker.onerror = () => this.settle((call) => call.reject({ reason: "failed" }));
    }

    receive(m) {
        if (m.type === "ready") {
            this.onReady(m);
            return;
        }
        if (!this.pending || m.id !== this.pending.id) return;
        if (m.type === "progress") this.pending.onProgress(m.done);
        else if (m.type === "failed") this.settle((call) => call.reject(m));
        else this.settle((call) => call.resolve(m));
    }

    settle(how) {
        const call = this.pending;
        this.pending = null;
        if (call) how(call);
    }

    ask(message, transfer = [], onProgress = () => {}) {
        return new Promise((resolve, reject) => {
            message.id = this.nextId++;
            this.pending = { id: message.id, resolve, reject, onProgress };
            this.worker.postMessage(message, transfer);
        });
    }

    end() {
        this.worker.terminate();
        this.settle((call) => call.reject({ reason: "cancelled" }));
    }
}

let workers = [];

function startWorkers() {
    // "?engine=portable" asks for the module without SIMD and "?workers=N" for that many
    // workers, to compare. The engine's choice goes in the worker's name: its address may come
    // back from the service worker without a query.
    const query = new URLSearchParams(location.search);
    const engine = query.get("engine") || "";
    const asked = Number(query.get("workers")) || navigator.hardwareConcurrency || 1;
    const count = Math.max(1, Math.min(asked, kMaxWorkers));
    workers = Array.from({ length: count }, () => new EngineWorker(engine));
    workers[0].ready.then((m) => {
        state.engine = m.engine;
        state.maxPixels = m.maxPixels;
        document.body.dataset.engine = m.engine;
    });
}

function endWorkers() {
    for (const w of workers) w.end();
}

// Runs the operation on the picture in bands, one per worker; resolves with the whole result.
async function runInBands(picture, op, threshold, gauss, onProgress) {
    const { width, height, pixels } = picture;
    const count = Math.max(1, Math.min(workers.length, Math.floor((width * height) / kMinPixelsPerWorker),
        Math.ceil(height / 64)));
    const rowBytes = width * 4;
    const done = new Array(count).fill(0);
    const bands = [];
    for (let k = 0; k < count; ++k) {
        const first = Math.floor((height * k) / count), end = Math.floor((height * (k + 1)) / count);
        const low = Math.max(first - kContextRows, 0), high = Math.min(end + kContextRows, height);
        // Each band's rows and those around it, copied: the picture itself stays as it is.
        const rows = pixels.slice(low * rowBytes, high * rowBytes);
        bands.push({ first, end, reply: workers[k].ask(
            { type: "run", op, threshold, gauss, width, height: high - low, first: first - low,
              end: end - low, pixels: rows.buffer },
            [rows.buffer],
            (fraction) => {
                done[k] = fraction * (end - first);
                onProgress(done.reduce((a, b) => a + b, 0) / height);
            }) });
    }
    const replies = await Promise.all(bands.map((band) => band.reply));
    const out = new Uint8ClampedArray(width * height * 4);
    replies.forEach((m, k) => out.set(new Uint8Array(m.pixels), bands[k].first * rowBytes));
    return {
        width, height, pixels: out, workers: count,
        kernelMs: Math.max(...replies.map((m) => m.kernelMs)),
    };
}

// ---- showing the picture ------------------------------------------------------------------------

function show(picture) {
    const { width, height, pixels } = picture;
    const canvas = ui.canvas;
    if (canvas.width !== width || canvas.height !== height) {
        canvas.width = width;
        canvas.height = height;
    }
    // The canvas shows each picture pixel on one CSS pixel, as the window's view does.
    canvas.style.width = `${width}px`;
    canvas.style.height = `${height}px`;
    canvas.getContext("2d").putImageData(new ImageData(pixels, width, height), 0, 0);
    canvas.hidden = false;
    ui.hint.hidden = true;
}

// Resolves once the browser has painted what was just drawn.
function painted() {
    return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
}

function setStatus(text) {
    ui.status.textContent = text;
}

function pictureStatus() {
    const p = state.picture;
    return p ? `${state.name}  ${format(kTexts.size, p.width, p.height)}` : kTexts.ready;
}

function updateControls() {
    const idle = !state.busy;
    const havePicture = state.picture !== null;
    ui.open.disabled = !idle;
    ui.undo.disabled = !idle || state.undo.length === 0;
    ui.save.disabled = !idle || !havePicture;
    for (const button of operationButtons) button.disabled = !idle || !havePicture;
    document.body.dataset.busy = state.busy ? "1" : "0";
    document.body.dataset.undo = String(state.undo.length);
}

function tell(text) {
    ui.messageText.textContent = text;
    ui.message.hidden = false;
    ui.messageOk.focus();
    document.body.dataset.message = text;
}

function refusalText(failure, name) {
    switch (failure.reason) {
    case "too-large":
        return format(kTexts.tooLarge, failure.name ?? name, failure.width, failure.height,
            Math.floor(state.maxPixels / 10000));
    case "no-memory":
        return kTexts.noMemory;
    case "not-a-picture":
        return format(kTexts.notAPicture, failure.name ?? name);
    default:
        return kTexts.failed;
    }
}

function signal(name, detail = {}) {
    window.dispatchEvent(new CustomEvent(name, { detail }));
}

// ---- opening ------------------------------------------------------------------------------------

async function openFile(file) {
    if (state.busy || !file) return;
    performance.clearMarks();
    performance.mark("quillet-file-chosen");
    state.busy = true;
    updateControls();
    setStatus(format(kTexts.opening, file.name));
    try {
        const m = await workers[0].ask({ type: "open", file });
        const picture = { width: m.width, height: m.height, pixels: new Uint8ClampedArray(m.pixels) };
        try {
            show(picture);
        } catch (error) {
            // A canvas this large cannot be had here (phones allow far less than desktops).
            if (state.picture) show(state.picture);
            throw error;
        }
        // A new picture replaces the old one and its undo copies, as loading a file in the window.
        state.picture = picture;
        state.name = file.name;
        state.undo = [];
        state.undoBytes = 0;
        showPanelOnFirstPicture();
        await painted();
        performance.mark("quillet-picture-shown");
        setStatus(pictureStatus());
        state.busy = false;
        updateControls();
        signal("quillet-opened", { width: m.width, height: m.height });
    } catch (failure) {
        // The current picture stays as it was.
        state.busy = false;
        setStatus(pictureStatus());
        updateControls();
        // Failures of the page's own (allocations) are failures of memory; the worker names its own.
        const text = failure instanceof Error ? kTexts.noMemory : refusalText(failure, file.name);
        tell(text);
        signal("quillet-failed", { text });
    }
}

// ---- operations and undo ------------------------------------------------------------------------

async function runOperation(op) {
    if (state.busy || !state.picture) return;
    const before = state.picture;
    // The outline reads the panel's settings when its button is pressed; open and close read none.
    const threshold = Number(ui.threshold.value);
    const gauss = ui.gauss.checked;
    performance.mark("quillet-run-start");
    state.busy = true;
    updateControls();
    setStatus(kTexts.working);
    ui.progress.value = 0;
    ui.work.hidden = false;
    try {
        const result = await runInBands(before, op, threshold, gauss,
            (done) => {
                ui.progress.value = done;
                signal("quillet-progress", { done });
            });
        pushUndo(before);
        state.picture = { width: result.width, height: result.height, pixels: result.pixels };
        show(state.picture);
        await painted();
        performance.mark("quillet-result-shown");
        finishRun();
        signal("quillet-done", { op, kernelMs: result.kernelMs, workers: result.workers,
                                 engine: state.engine });
    } catch (failure) {
        finishRun();
        if (failure.reason === "cancelled") {
            signal("quillet-cancelled");
            return;
        }
        // A failed band leaves the others running: start afresh.
        restartWorkers();
        const text = failure instanceof RangeError ? kTexts.noMemory : refusalText(failure, state.name);
        tell(text);
        signal("quillet-failed", { text });
    }
}

function finishRun() {
    ui.work.hidden = true;
    state.busy = false;
    setStatus(pictureStatus());
    updateControls();
}

function restartWorkers() {
    endWorkers();
    startWorkers();
}

function cancelRun() {
    if (!state.busy || ui.work.hidden) return;
    setStatus(kTexts.cancelling);
    restartWorkers();
}

function pushUndo(picture) {
    state.undo.push(picture);
    state.undoBytes += picture.pixels.byteLength;
    while (state.undo.length > kUndoEntries || (state.undo.length > 1 && state.undoBytes > kUndoBytes))
        state.undoBytes -= state.undo.shift().pixels.byteLength;
}

function undo() {
    if (state.busy || state.undo.length === 0) return;
    const picture = state.undo.pop();
    state.undoBytes -= picture.pixels.byteLength;
    state.picture = picture;
    show(picture);
    setStatus(pictureStatus());
    updateControls();
    signal("quillet-undone");
}

// ---- saving -------------------------------------------------------------------------------------

function savedName() {
    const stem = state.name.replace(/\.[^.]*$/, "") || "picture";
    return `${stem}-quillet.png`;
}

function save() {
    if (state.busy || !state.picture) return;
    ui.canvas.toBlob((blob) => {
        if (!blob) {
            tell(kTexts.noMemory);
            return;
        }
        const url = URL.createObjectURL(blob);
        const link = document.createElement("a");
        link.href = url;
        link.download = savedName();
        document.body.append(link);
        link.click();
        link.remove();
        setTimeout(() => URL.revokeObjectURL(url), 60000);
        signal("quillet-saved", { name: link.download });
    }, "image/png");
}

// ---- the tool panel -----------------------------------------------------------------------------

// Like the window's panel: shown over the view's top-left corner with the first picture, moved
// by dragging its body, hidden by Esc and brought back by a double-click on the view.
function showPanelOnFirstPicture() {
    if (state.panelPlaced) return;
    state.panelPlaced = true;
    const view = ui.view.getBoundingClientRect();
    placePanel(view.left, view.top);
    setPanelShown(true);
}

function setPanelShown(shown) {
    state.panelShown = shown;
    ui.panel.hidden = !shown;
}

function placePanel(left, top) {
    const width = ui.panel.offsetWidth || 344, height = ui.panel.offsetHeight || 197;
    const x = Math.min(Math.max(left, 0), Math.max(window.innerWidth - width, 0));
    const y = Math.min(Math.max(top, 0), Math.max(window.innerHeight - height, 0));
    ui.panel.style.left = `${x}px`;
    ui.panel.style.top = `${y}px`;
}

function dragPanel() {
    let grab = null;
    ui.panel.addEventListener("pointerdown", (event) => {
        if (event.target !== ui.panel || event.button !== 0) return;
        const box = ui.panel.getBoundingClientRect();
        grab = { dx: event.clientX - box.left, dy: event.clientY - box.top };
        ui.panel.setPointerCapture(event.pointerId);
        event.preventDefault();
    });
    ui.panel.addEventListener("pointermove", (event) => {
        if (grab) placePanel(event.clientX - grab.dx, event.clientY - grab.dy);
    });
    const release = () => { grab = null; };
    ui.panel.addEventListener("pointerup", release);
    ui.panel.addEventListener("pointercancel", release);
}

// ---- wiring -------------------------------------------------------------------------------------

function wire() {
    ui.open.addEventListener("click", () => ui.file.click());
    ui.file.addEventListener("change", () => {
        const file = ui.file.files[0];
        ui.file.value = "";
        openFile(file);
    });
    ui.undo.addEventListener("click", undo);
    ui.save.addEventListener("click", save);
    ui.cancel.addEventListener("click", cancelRun);
    for (const button of operationButtons)
        button.addEventListener("click", () => runOperation(Number(button.dataset.op)));
    ui.messageOk.addEventListener("click", () => {
        ui.message.hidden = true;
        delete document.body.dataset.message;
    });

    ui.view.addEventListener("dragover", (event) => {
        if (!event.dataTransfer || ![...event.dataTransfer.types].includes("Files")) return;
        event.preventDefault();
        event.dataTransfer.dropEffect = "copy";
        ui.view.classList.add("dropping");
    });
    ui.view.addEventListener("dragleave", () => ui.view.classList.remove("dropping"));
    ui.view.addEventListener("drop", (event) => {
        event.preventDefault();
        ui.view.classList.remove("dropping");
        const file = event.dataTransfer && event.dataTransfer.files[0];
        if (file) openFile(file);
    });
    // A picture dropped beside the view must not make the browser leave the page.
    window.addEventListener("dragover", (event) => event.preventDefault());
    window.addEventListener("drop", (event) => event.preventDefault());

    ui.view.addEventListener("dblclick", () => {
        if (state.panelPlaced && !state.panelShown) setPanelShown(true);
    });
    ui.panel.addEventListener("keydown", (event) => {
        if (event.key === "Escape") setPanelShown(false);
    });
    document.addEventListener("keydown", (event) => {
        if (!(event.ctrlKey || event.metaKey) || event.altKey) return;
        const key = event.key.toLowerCase();
        if (key === "o") {
            event.preventDefault();
            if (!state.busy) ui.file.click();
        } else if (key === "z") {
            event.preventDefault();
            undo();
        }
    });
    window.addEventListener("resize", () => {
        if (state.panelShown) placePanel(ui.panel.offsetLeft, ui.panel.offsetTop);
    });
    dragPanel();
}

function main() {
    if (typeof Worker !== "function" || typeof WebAssembly !== "object") {
        tell(kTexts.noWorker);
        return;
    }
    wire();
    startWorkers();
    updateControls();
    setStatus(kTexts.ready);
    // Once loaded the page needs nothing from the network: the service worker keeps every file.
    if ("serviceWorker" in navigator && window.isSecureContext)
        navigator.serviceWorker.register("service-worker.js").catch(() => {});
}

main();
