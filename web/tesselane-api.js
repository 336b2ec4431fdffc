// Tesselane in JavaScript: pictures in the WebAssembly module's memory, the tool's operations
// run on them by the tool's own words. A classic script: in a page it sets window.Tesselane
// (load tesselane-module.js before it); under node, require() returns the same object.
//
//   const tl = await Tesselane.create();
//   const picture = await tl.load(bytes);                  // BMP, PNG, JPEG, WebP, GIF, ... bytes
//   const result = tl.run(picture, ['blur', 'binomial5']); // a new picture
//   const bmp = tl.encodeBmp(result);                      // Uint8Array
//   picture.free(); result.free();
//   tl.version;                                            // as tesselane --version shows it
//
// Every failure is thrown as an Error whose message is the tool's reason.
(function (root) {
  'use strict';

  const isNode = typeof process === 'object' && process.versions != null &&
                 process.versions.node != null && typeof window === 'undefined';

  // The format a file's first bytes show, as the tool tells it: 'bmp', 'png', 'jpeg', 'webp'
  // or null.
  function sniff(bytes) {
    return sniffAny(bytes, false);
  }

  // sniff, and with others also the formats only the browser reads: 'gif', 'avif'.
  function sniffAny(bytes, others = true) {
    const at = (i) => bytes[i];
    if (bytes.length >= 2 && at(0) === 0x42 && at(1) === 0x4d) return 'bmp';
    if (bytes.length >= 8 && at(0) === 0x89 && at(1) === 0x50 && at(2) === 0x4e &&
        at(3) === 0x47 && at(4) === 0x0d && at(5) === 0x0a && at(6) === 0x1a && at(7) === 0x0a) {
      return 'png';
    }
    if (bytes.length >= 3 && at(0) === 0xff && at(1) === 0xd8 && at(2) === 0xff) return 'jpeg';
    if (bytes.length >= 12 && text(bytes, 0, 4) === 'RIFF' && text(bytes, 8, 4) === 'WEBP') {
      return 'webp';
    }
    if (!others) return null;
    if (text(bytes, 0, 6) === 'GIF87a' || text(bytes, 0, 6) === 'GIF89a') return 'gif';
    if (bytes.length >= 12 && text(bytes, 4, 4) === 'ftyp' &&
        /^avi[fs]$/.test(text(bytes, 8, 4))) {
      return 'avif';
    }
    return null;
  }

  function text(bytes, start, length) {
    let out = '';
    for (let i = start; i < start + length && i < bytes.length; ++i) {
      out += String.fromCharCode(bytes[i]);
    }
    return out;
  }

  function big32(bytes, i) {
    return ((bytes[i] << 24) | (bytes[i + 1] << 16) | (bytes[i + 2] << 8) | bytes[i + 3]) >>> 0;
  }

  function little32(bytes, i) {
    return (bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) | (bytes[i + 3] << 24)) >>> 0;
  }

  // Whether the file carries alpha, by the library's rule: PNG colour types 4 and 6 or a tRNS
  // chunk; WebP with the VP8X alpha flag, an ALPH chunk or the VP8L alpha hint; never JPEG.
  function carriesAlpha(format, bytes) {
    if (format === 'png') {
      if (bytes.length > 25 && (bytes[25] === 4 || bytes[25] === 6)) return true;
      for (let i = 8; i + 8 <= bytes.length;) {
        const length = big32(bytes, i);
        const type = text(bytes, i + 4, 4);
        if (type === 'tRNS') return true;
        if (type === 'IDAT' || type === 'IEND') return false;
        i += 12 + length;
      }
      return false;
    }
    if (format === 'webp') {
      for (let i = 12; i + 8 <= bytes.length;) {
        const type = text(bytes, i, 4);
        const size = little32(bytes, i + 4);
        if (type === 'VP8X' && bytes.length > i + 8) {
          if (bytes[i + 8] & 0x10) return true;
        } else if (type === 'ALPH') {
          return true;
        } else if (type === 'VP8L') {
          return bytes.length > i + 12 && ((little32(bytes, i + 9) >>> 28) & 1) === 1;
        } else if (type === 'VP8 ') {
          return false;
        }
        i += 8 + size + (size & 1);
      }
      return false;
    }
    return false;
  }

  // The pixels of a file as the browser decodes them (the first frame of an animation), with no
  // colour management and alpha not premultiplied into the colours. format is what sniffAny
  // told, or null to let the browser tell it.
  async function browserDecode(bytes, format) {
    const title = format ? format.toUpperCase() : 'this file';
    if (typeof createImageBitmap !== 'function') {
      throw new Error(`${title} needs a browser's decoder: only BMP is read here`);
    }
    const blob = format ? new Blob([bytes], {type: 'image/' + format}) : new Blob([bytes]);
    let bitmap;
    try {
      bitmap = await createImageBitmap(blob, {premultiplyAlpha: 'none',
                                              colorSpaceConversion: 'none'});
    } catch (error) {
      throw new Error(format ? `not a ${title} file the browser can decode`
                             : 'not a picture file');
    }
    const canvas = makeCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext('2d', {willReadFrequently: true});
    context.drawImage(bitmap, 0, 0);
    bitmap.close();
    return context.getImageData(0, 0, canvas.width, canvas.height);
  }

  function makeCanvas(width, height) {
    if (typeof OffscreenCanvas === 'function') return new OffscreenCanvas(width, height);
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    return canvas;
  }

  async function canvasToPng(canvas) {
    if (typeof canvas.convertToBlob === 'function') {
      return canvas.convertToBlob({type: 'image/png'});
    }
    return new Promise((resolve, reject) => canvas.toBlob(
        (blob) => blob ? resolve(blob) : reject(new Error('the browser wrote no PNG')),
        'image/png'));
  }

  // Writes words as a shell reads them back: plain when safe, else in single quotes.
  function shellWord(word) {
    if (/^[A-Za-z0-9_.,+=:/-]+$/.test(word)) return word;
    return "'" + word.replace(/'/g, "'\\''") + "'";
  }

  // The tool's command line for the words, from the file input to the file output.
  function commandLine(words, input = 'in.bmp', output = 'out.bmp') {
    return ['tesselane', ...words, input, output].map(shellWord).join(' ');
  }

  async function create(options = {}) {
    let factory = options.moduleFactory;
    if (!factory && isNode) factory = require(require('path').join(__dirname, 'tesselane-module.js'));
    if (!factory) factory = root.TesselaneModule;
    if (typeof factory !== 'function') {
      throw new Error('tesselane-module.js is not loaded');
    }
    const m = await factory();
    const encoder = new TextEncoder();
    const decoder = new TextDecoder();

    const heap = () => m.HEAPU8;
    const cString = (pointer) => {
      pointer >>>= 0;
      const bytes = heap();
      let end = pointer;
      while (bytes[end] !== 0) ++end;
      return decoder.decode(bytes.slice(pointer, end));
    };
    const failure = () => new Error(cString(m._tesselane_error()));

    // count bytes in the module's memory, or an Error when memory is short.
    const allocate = (count) => {
      const pointer = m._malloc(Math.max(count, 1)) >>> 0;
      if (pointer === 0) throw new Error('not enough memory');
      return pointer;
    };

    // The words packed for the module: each ended by a NUL.
    const withWords = (words, body) => {
      if (!Array.isArray(words)) throw new TypeError('the words must be an array of strings');
      const encoded = words.map((word) => {
        if (typeof word !== 'string') throw new TypeError('each word must be a string');
        if (word.includes('\0')) throw new Error('a word holds a NUL character');
        return encoder.encode(word);
      });
      const size = encoded.reduce((sum, word) => sum + word.length + 1, 0);
      const pointer = allocate(size);
      try {
        let at = pointer;
        for (const word of encoded) {
          heap().set(word, at);
          heap()[at + word.length] = 0;
          at += word.length + 1;
        }
        return body(pointer, encoded.length);
      } finally {
        m._free(pointer);
      }
    };

    class Picture {
      constructor(handle) {
        this.handle = handle;
        this.width = m._tesselane_width(handle);
        this.height = m._tesselane_height(handle);
      }

      // Whether its alpha means something: from a file with alpha, or kept by the chain.
      hasAlpha() {
        return m._tesselane_has_alpha(this.alive()) !== 0;
      }

      alive() {
        if (!this.handle) throw new Error('the picture has been freed');
        return this.handle;
      }

      // A copy of the RGBA pixels, top row first.
      rgba() {
        const start = m._tesselane_pixels(this.alive()) >>> 0;
        return new Uint8ClampedArray(heap().slice(start, start + this.width * this.height * 4));
      }

      // The pixels as ImageData; opaque, every alpha 255, unless keepAlpha.
      imageData(keepAlpha = false) {
        const pixels = this.rgba();
        if (!keepAlpha) for (let i = 3; i < pixels.length; i += 4) pixels[i] = 255;
        return new ImageData(pixels, this.width, this.height);
      }

      free() {
        if (this.handle) m._tesselane_free(this.handle);
        this.handle = 0;
      }
    }

    const fromHandle = (handle) => {
      handle >>>= 0;
      if (handle === 0) throw failure();
      return new Picture(handle);
    };

    let operations = null;

    return {
      // The tool's operations, in the order its help lists them, each with its arguments and
      // options: names, kinds, words, ranges and meanings, the summary, alpha and an example.
      operations() {
        if (!operations) operations = JSON.parse(cString(m._tesselane_operations()));
        return operations;
      },

      defaultLimitPixels: m._tesselane_default_limit_pixels(),

      // The library's version, the CMake project's, as `tesselane --version` shows it.
      version: cString(m._tesselane_version()),

      sniff,
      sniffAny,
      carriesAlpha,
      commandLine,

      // A picture from a file's bytes, its format told by the bytes as the tool tells it:
      // BMP by the library's reader, PNG, JPEG and WebP by the browser's decoder, as is any
      // other file the browser decodes (GIF, AVIF, ...; the first frame). A file that carries
      // no alpha loads with alpha 0, as a 24-bit BMP, and hasAlpha() false. PNG and WebP
      // carry alpha as their headers say; the formats only the browser reads carry it when a
      // decoded pixel is not opaque. type ('bmp', 'png', 'jpeg', 'webp', 'gif', or a MIME type
      // such as 'image/png'), when given, is the format the bytes must be.
      async load(bytes, type) {
        if (bytes instanceof ArrayBuffer) bytes = new Uint8Array(bytes);
        if (!(bytes instanceof Uint8Array)) throw new TypeError('load takes a Uint8Array');
        if (bytes.length === 0) throw new Error('empty file');
        const format = sniffAny(bytes);
        if (type !== undefined && type !== null) {
          const wanted = String(type).toLowerCase().replace(/^image\//, '').replace(/^jpg$/, 'jpeg');
          if (wanted !== format) throw new Error(`not a ${wanted.toUpperCase()} file`);
        }
        if (format === 'bmp') return this.loadBmp(bytes);
        if (format === null && typeof createImageBitmap !== 'function') {
          throw new Error('not a picture file');
        }
        const decoded = await browserDecode(bytes, format);
        const pixels = decoded.data;
        let alpha;
        if (format === 'png' || format === 'webp' || format === 'jpeg') {
          alpha = carriesAlpha(format, bytes);
        } else {
          alpha = false;
          for (let i = 3; i < pixels.length && !alpha; i += 4) alpha = pixels[i] !== 255;
        }
        if (!alpha) {
          for (let i = 3; i < pixels.length; i += 4) pixels[i] = 0;
        }
        return this.fromRgba(pixels, decoded.width, decoded.height, alpha);
      },

      // A picture from the bytes of a BMP file, read by the library.
      loadBmp(bytes) {
        const pointer = allocate(bytes.length);
        try {
          heap().set(bytes, pointer);
          return fromHandle(m._tesselane_load_bmp(pointer, bytes.length));
        } finally {
          m._free(pointer);
        }
      },

      // A picture of width x height from RGBA bytes, top row first; its alpha means something
      // (hasAlpha()) when hasAlpha is true.
      fromRgba(rgba, width, height, hasAlpha = false) {
        if (rgba.length !== width * height * 4) {
          throw new Error(`${rgba.length} bytes are not the RGBA of a ${width}x${height} picture`);
        }
        const pointer = allocate(rgba.length);
        try {
          heap().set(rgba, pointer);
          return fromHandle(m._tesselane_from_rgba(pointer, width, height, hasAlpha ? 1 : 0));
        } finally {
          m._free(pointer);
        }
      },

      // A new picture: picture after the chain written as the tool's words, such as
      // ['--seed', '1', 'sample-mode', 'bilinear', 'scale', '1.4', '1.4'], with the tool's
      // checks, messages and --limit-pixels. picture is left as it was; the result's notes
      // hold the tool's remarks on its steps.
      run(picture, words) {
        const handle = picture.alive();
        const result = withWords(words, (pointer, count) => fromHandle(
            m._tesselane_run(handle, pointer, count)));
        // What the tool would print about the steps (without --quiet), one string a remark.
        result.notes = cString(m._tesselane_notes()).split('\n').filter((line) => line !== '');
        return result;
      },

      // Throws the tool's message when it would refuse the words.
      check(words) {
        withWords(words, (pointer, count) => {
          if (!m._tesselane_check(pointer, count)) throw failure();
        });
      },

      // The picture as the library writes a BMP file (24-bit, no alpha).
      encodeBmp(picture) {
        const buffer = m._tesselane_encode_bmp(picture.alive()) >>> 0;
        if (buffer === 0) throw failure();
        try {
          const start = m._tesselane_buffer_data(buffer) >>> 0;
          const size = m._tesselane_buffer_size(buffer) >>> 0;
          return heap().slice(start, start + size);
        } finally {
          m._tesselane_buffer_free(buffer);
        }
      },

      // The picture as a PNG from the browser's encoder, by the tool's rule for alpha: the
      // picture's alpha when it means something (hasAlpha()), else every alpha 255; alpha:
      // false writes it opaque always (the tool's --no-alpha). The canvas's PNG always has an
      // alpha channel, so a picture without alpha, whose alpha is 0, is never written as it is.
      async encodePng(picture, {alpha = true} = {}) {
        if (typeof OffscreenCanvas !== 'function' && typeof document === 'undefined') {
          throw new Error("PNG needs a browser's encoder: only BMP is written here");
        }
        const canvas = makeCanvas(picture.width, picture.height);
        const keepAlpha = alpha !== false && picture.hasAlpha();
        canvas.getContext('2d').putImageData(picture.imageData(keepAlpha), 0, 0);
        const blob = await canvasToPng(canvas);
        return new Uint8Array(await blob.arrayBuffer());
      },

      free(picture) {
        picture.free();
      },

      module: m,
    };
  }

  const Tesselane = {create, sniff, sniffAny, carriesAlpha, commandLine, shellWord};
  if (typeof module === 'object' && module.exports) module.exports = Tesselane;
  root.Tesselane = Tesselane;
})(typeof window !== 'undefined' ? window : globalThis);
