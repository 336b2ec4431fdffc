// The page's runs, in a Web Worker so that a long chain never freezes the page: the worker
// loads the picture from its file's bytes (so its header values come along, as the tool reads
// them), runs the chain on it, keeps the result for the downloads and sends its pixels back.
// The page builds this worker from a blob of tesselane-module.js, tesselane-api.js and this
// file (tesselane-worker-source.js holds them as a string: a page opened from the disk may not
// start a worker from a file). Stopping a run is the page's: it terminates the worker.
//
// Messages in: {id, type: 'run', load, bytes, words} (bytes only when load, a number, is new),
// {id, type: 'encode', format: 'bmp' | 'png', alpha} (alpha false: a PNG without alpha, as
// --no-alpha; else the picture's when it has some). Out: {id, ok: true, ...} or
// {id, ok: false, message}.
(function () {
  'use strict';

  let api = null;
  const started = Tesselane.create().then((created) => { api = created; });
  let before = null;
  let loaded = -1;
  let after = null;

  function replace(old, picture) {
    if (old) old.free();
    return picture;
  }

  async function run(message) {
    if (message.load !== loaded) {
      before = replace(before, null);
      after = replace(after, null);
      before = await api.load(message.bytes);
      loaded = message.load;
    }
    const start = performance.now();
    const result = api.run(before, message.words);
    const took = performance.now() - start;
    after = replace(after, result);
    const rgba = result.rgba();
    return {
      reply: {width: result.width, height: result.height, hasAlpha: result.hasAlpha(),
              notes: result.notes, took, rgba: rgba.buffer},
      transfer: [rgba.buffer],
    };
  }

  async function encode(message) {
    if (!after) throw new Error('no result to download: run the chain');
    const bytes = message.format === 'png' ? await api.encodePng(after, {alpha: message.alpha})
                                           : api.encodeBmp(after);
    return {reply: {bytes: bytes.buffer}, transfer: [bytes.buffer]};
  }

  self.onmessage = async (event) => {
    const message = event.data;
    try {
      await started;
      const {reply, transfer} = message.type === 'run' ? await run(message)
                                                       : await encode(message);
      self.postMessage({id: message.id, ok: true, ...reply}, transfer);
    } catch (error) {
      self.postMessage({id: message.id, ok: false, message: error.message});
    }
  };
})();
