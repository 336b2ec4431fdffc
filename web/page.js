// The page: a picture, a chain of the tool's operations built from its table, the result
// beside the picture, and the command line that does the same. Chains run in a Web Worker
// (worker.js), so that the page answers while one runs and Stop can end it.
(function () {
  'use strict';

  const $ = (id) => document.getElementById(id);
  const state = {
    api: null,
    operations: [],
    steps: [],          // {operation, form, args: [text], options: {name: {on, value}}}
    before: null,       // the picture loaded
    beforeBytes: null,  // its file's bytes, which the worker loads it from
    fileName: '',       // its file's name
    beforeName: 'picture',
    loads: 0,           // counts the pictures loaded: the worker's copy is the one it names
    after: null,        // the latest result: {width, height, rgba, hasAlpha, notes, imageData}
    afterKey: '',       // the picture and the words it was made from
    worker: null,
    workerHas: -1,      // the load the worker holds
    pending: new Map(), // replies awaited from the worker, by message number
    messages: 0,
    running: false,
  };

  // ---- defaults from the table ----

  // The arguments the operation's example gives it, when the example names it.
  function exampleArgs(operation, form) {
    const words = operation.example.split(/\s+/);
    const at = words.indexOf(operation.name);
    const specs = form ? operation.alternative : operation.args;
    if (at < 0) return null;
    const given = words.slice(at + 1, at + 1 + specs.length);
    if (given.length !== specs.length || given.some((word) => word.startsWith('--'))) {
      return null;
    }
    return given;
  }

  // The word of a list for what the tool also takes as its number ("5" for blur's binomial5),
  // so that a typed chain selects the list's entry; other values as given.
  function listWord(spec, value) {
    if (spec.words.length === 0 || spec.words.some((word) => word.name === value)) return value;
    const number = Number(value);
    const word = /^[-+]?\d+$/.test(value.trim()) && spec.words.find((w) => w.value === number);
    return word ? word.name : value;
  }

  function defaultArg(spec) {
    if (spec.words.length > 0) return spec.words[0].name;
    if (spec.kind === 'size') return '50%';
    if (spec.kind === 'region') return '100x100+0+0';
    if (spec.minimum != null && spec.minimum > 0) return String(spec.minimum);
    return '1';
  }

  function newStep(operation) {
    const form = 0;
    const specs = operation.args;
    const example = exampleArgs(operation, form);
    const args = specs.map((spec, i) => (example ? example[i] : defaultArg(spec)));
    const options = {};
    for (const option of operation.options) {
      options[option.name] = {
        on: false,
        value: option.value ? String(option.default ?? defaultArg(option.value)) : '',
      };
    }
    return {operation, form, args, options};
  }

  // ---- the words of the chain ----

  // The format the command line writes: bmp or png.
  function outputFormat() {
    return $('output-format').value;
  }

  // The name the result downloads under, as the command line's output.
  function outputName() {
    const base = state.fileName ? state.beforeName + '-tesselane' : 'out';
    return `${base}.${outputFormat()}`;
  }

  function chainWords() {
    const words = [];
    const seed = $('seed').value.trim();
    if (seed !== '') words.push('--seed', seed);
    const limit = $('limit-pixels').value.trim();
    if (limit !== '') words.push('--limit-pixels', limit);
    for (const step of state.steps) {
      words.push(step.operation.name, ...step.args);
      for (const option of step.operation.options) {
        const chosen = step.options[option.name];
        if (!chosen.on) continue;
        words.push(option.name);
        if (option.value) words.push(chosen.value);
      }
    }
    return words;
  }

  function showError(message) {
    const box = $('error');
    box.textContent = message ? 'tesselane: ' + message : '';
    box.hidden = !message;
  }

  // What a result is made from: the picture and the chain's words.
  function runKey(words) {
    return JSON.stringify([state.loads, words]);
  }

  // Marks the result stale when the chain or the picture has changed since its run.
  function markStale() {
    const stale = state.after !== null && state.afterKey !== runKey(chainWords());
    $('after-stale').hidden = !stale;
    $('after-canvas').classList.toggle('stale', stale);
    document.body.dataset.stale = String(stale);
  }

  // The command line, and the tool's verdict on it, after every change.
  function chainChanged() {
    const words = chainWords();
    // The tool's --no-alpha where the PNG download drops alpha; the real names.
    const noAlpha = outputFormat() === 'png' && $('png-no-alpha').checked;
    const shown = noAlpha ? ['--no-alpha', ...words] : words;
    $('command-line').textContent = state.api.commandLine(shown, state.fileName || 'in.bmp',
                                                          outputName());
    let message = '';
    try {
      state.api.check(words);
    } catch (error) {
      message = error.message;
    }
    showError(message);
    state.chainRefused = message !== '';
    $('run').disabled = !state.before || state.chainRefused || state.running;
    markStale();
  }

  // ---- a command line typed or pasted ----

  // Splits a line as a shell would for plain words, backslashes and '...' or "..." quotes.
  function splitLine(line) {
    const words = [];
    const pattern = /'([^']*)'|"((?:[^"\\]|\\.)*)"|((?:[^\s'"\\]|\\.)+)/g;
    let current = null;
    let last = -1;
    for (let match; (match = pattern.exec(line)) !== null;) {
      const part = match[1] ?? (match[2] ?? match[3]).replace(/\\(.)/g, '$1');
      if (current !== null && match.index === last) {
        current += part;  // 'a'b: one word
      } else {
        if (current !== null) words.push(current);
        current = part;
      }
      last = pattern.lastIndex;
    }
    if (current !== null) words.push(current);
    return words;
  }

  // The page's steps for the tool's words: operations with their arguments and options,
  // --seed and --limit-pixels; "tesselane" first and the two file names last are passed over.
  // Throws with the word that does not fit.
  function stepsFromWords(words) {
    if (words[0] === 'tesselane') words = words.slice(1);
    const steps = [];
    const globals = {seed: '', limit: ''};
    let files = 0;
    for (let i = 0; i < words.length; ++i) {
      const word = words[i];
      const operation = state.operations.find((o) => o.name === word);
      if (word === '--seed' || word === '--limit-pixels') {
        if (i + 1 >= words.length) throw new Error(`${word}: needs a value`);
        globals[word === '--seed' ? 'seed' : 'limit'] = words[++i];
      } else if (operation && files === 0) {
        const step = newStep(operation);
        const alternative = operation.alternative.length > 0 && i + 1 < words.length &&
                            !/x/i.test(words[i + 1]);
        step.form = alternative ? 1 : 0;
        const specs = alternative ? operation.alternative : operation.args;
        step.args = words.slice(i + 1, i + 1 + specs.length);
        if (step.args.length < specs.length) {
          throw new Error(`${word}: needs ${specs[step.args.length].name}`);
        }
        step.args = step.args.map((value, k) => listWord(specs[k], value));
        i += specs.length;
        steps.push(step);
      } else if (word.startsWith('--')) {
        const owner = [...steps].reverse().find((step) => step.operation.options.some(
            (option) => option.name === word));
        if (!owner) throw new Error(`${word}: no step before it takes it`);
        const option = owner.operation.options.find((o) => o.name === word);
        owner.options[word].on = true;
        if (option.value) {
          if (i + 1 >= words.length) throw new Error(`${word}: needs ${option.value.name}`);
          owner.options[word].value = listWord(option.value, words[++i]);
        }
      } else if (i >= words.length - 2 && steps.length > 0) {
        ++files;  // INPUT OUTPUT
      } else {
        throw new Error(`${word}: ` + (steps.length ? 'unexpected argument'
                                                    : 'unknown operation'));
      }
    }
    return {steps, globals};
  }

  function useTypedLine() {
    try {
      const {steps, globals} = stepsFromWords(splitLine($('chain-words').value));
      state.steps = steps;
      $('seed').value = globals.seed;
      $('limit-pixels').value = globals.limit;
      renderSteps();
    } catch (error) {
      showError(error.message);
    }
  }

  // ---- the steps' controls ----

  function field(labelText, control) {
    const label = document.createElement('label');
    label.append(labelText + ' ', control);
    return label;
  }

  // A select when the argument is one of its words, else a text field offering them.
  function argControl(spec, value, onChange) {
    const onlyWords = spec.words.length > 0 && spec.choices.startsWith('one of');
    let control;
    if (onlyWords) {
      control = document.createElement('select');
      for (const word of spec.words) control.add(new Option(word.name, word.name));
      // A value the list lacks stays in view (the tool's message says what is wrong with it).
      if (!spec.words.some((word) => word.name === value)) control.add(new Option(value, value));
    } else {
      control = document.createElement('input');
      control.type = 'text';
      control.spellcheck = false;
      if (spec.words.length > 0) {
        const list = document.createElement('datalist');
        list.id = 'words-' + Math.random().toString(36).slice(2);
        for (const word of spec.words) list.append(new Option(word.name));
        control.setAttribute('list', list.id);
        control.after(list);
        control.dataset.datalist = list.id;
        document.body.append(list);
      }
    }
    control.value = value;
    control.title = `${spec.name}: ${spec.choices}` + (spec.meaning ? `\n${spec.meaning}` : '');
    control.addEventListener('input', () => onChange(control.value));
    control.addEventListener('change', () => onChange(control.value));
    return control;
  }

  function stepButton(text, title, action, name) {
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = text;
    button.title = title;
    button.dataset.action = name;
    button.addEventListener('click', action);
    return button;
  }

  function moveStep(index, by) {
    const to = index + by;
    if (to < 0 || to >= state.steps.length) return;
    const [step] = state.steps.splice(index, 1);
    state.steps.splice(to, 0, step);
    renderSteps();
  }

  function renderSteps() {
    for (const list of document.querySelectorAll('datalist[id^="words-"]')) list.remove();
    const root = $('steps');
    root.replaceChildren();
    state.steps.forEach((step, index) => {
      const operation = step.operation;
      const item = document.createElement('li');
      item.className = 'step';
      item.dataset.index = index;
      item.dataset.op = operation.name;

      const head = document.createElement('div');
      head.className = 'step-head';
      const name = document.createElement('span');
      name.className = 'step-name';
      name.textContent = operation.name;
      name.title = operation.help;
      head.append(name,
                  stepButton('\u2191', 'move up', () => moveStep(index, -1), 'up'),
                  stepButton('\u2193', 'move down', () => moveStep(index, 1), 'down'),
                  stepButton('\u2715', 'remove', () => {
                    state.steps.splice(index, 1);
                    renderSteps();
                  }, 'remove'));
      item.append(head);

      const fields = document.createElement('div');
      fields.className = 'step-fields';
      if (operation.alternative.length > 0) {
        const form = document.createElement('select');
        form.dataset.form = '';
        const usage = (specs) => specs.map((spec) => spec.name).join(' ');
        form.add(new Option(usage(operation.args), '0'));
        form.add(new Option(usage(operation.alternative), '1'));
        form.value = String(step.form);
        form.addEventListener('change', () => {
          step.form = Number(form.value);
          const specs = step.form ? operation.alternative : operation.args;
          const example = exampleArgs(operation, step.form);
          step.args = specs.map((spec, i) => (example ? example[i] : defaultArg(spec)));
          renderSteps();
        });
        fields.append(field('form', form));
      }
      const specs = step.form ? operation.alternative : operation.args;
      specs.forEach((spec, i) => {
        const control = argControl(spec, step.args[i], (value) => {
          step.args[i] = value;
          chainChanged();
        });
        control.dataset.arg = i;
        fields.append(field(spec.name, control));
      });
      for (const option of operation.options) {
        const chosen = step.options[option.name];
        const box = document.createElement('input');
        box.type = 'checkbox';
        box.checked = chosen.on;
        box.dataset.option = option.name;
        box.title = option.meaning;
        const label = field('', box);
        label.append(option.name);
        label.title = option.meaning;
        fields.append(label);
        if (option.value) {
          const control = argControl(option.value, chosen.value, (value) => {
            chosen.value = value;
            chainChanged();
          });
          control.dataset.optionValue = option.name;
          control.disabled = !chosen.on;
          box.addEventListener('change', () => {
            chosen.on = box.checked;
            control.disabled = !box.checked;
            chainChanged();
          });
          fields.append(control);
        } else {
          box.addEventListener('change', () => {
            chosen.on = box.checked;
            chainChanged();
          });
        }
      }
      item.append(fields);
      const summary = document.createElement('p');
      summary.className = 'summary';
      summary.textContent = operation.summary;
      item.append(summary);
      root.append(item);
    });
    chainChanged();
  }

  // ---- pictures on the page ----

  function draw(canvas, picture) {
    if (!picture) {
      canvas.width = canvas.height = 1;
      return;
    }
    canvas.width = picture.width;
    canvas.height = picture.height;
    // Alpha only where it means something: a picture from a file without alpha has alpha 0.
    const showAlpha = $('show-alpha').checked && picture.hasAlpha();
    canvas.getContext('2d').putImageData(picture.imageData(showAlpha), 0, 0);
  }

  function drawAll() {
    draw($('before-canvas'), state.before);
    draw($('after-canvas'), state.after);
    $('before-size').textContent = state.before ? `${state.before.width}x${state.before.height}` : '';
    $('after-size').textContent = state.after ? `${state.after.width}x${state.after.height}` : '';
  }

  // A result as the worker sends it, drawable as a picture is.
  function resultPicture(reply) {
    const rgba = new Uint8ClampedArray(reply.rgba);
    return {
      width: reply.width,
      height: reply.height,
      hasAlpha: () => reply.hasAlpha,
      notes: reply.notes,
      imageData(keepAlpha = false) {
        const pixels = keepAlpha ? rgba : rgba.slice();
        if (!keepAlpha) for (let i = 3; i < pixels.length; i += 4) pixels[i] = 255;
        return new ImageData(pixels, this.width, this.height);
      },
    };
  }

  function setAfter(picture, key = '') {
    state.after = picture;
    state.afterKey = key;
    $('download-bmp').disabled = $('download-png').disabled = !picture || state.running;
    markStale();
  }

  async function loadBytes(bytes, name) {
    showError('');
    let picture;
    try {
      picture = await state.api.load(bytes);
    } catch (error) {
      showError(`${name}: ${error.message}`);
      return;
    }
    if (state.before) state.before.free();
    state.before = picture;
    state.beforeBytes = bytes;
    state.fileName = name;
    state.beforeName = name.replace(/\.[^.]*$/, '') || 'picture';
    state.loads += 1;
    setAfter(null);
    $('run-time').textContent = '';
    $('picture-info').textContent = `${name}: ${picture.width}x${picture.height}, ` +
        `${bytes.length} bytes`;
    drawAll();
    chainChanged();
  }

  async function loadFile(file) {
    await loadBytes(new Uint8Array(await file.arrayBuffer()), file.name);
  }

  function sampleBytes() {
    const text = atob(window.TesselaneSample);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
    return bytes;
  }

  // ---- the worker ----

  function startWorker() {
    const url = URL.createObjectURL(new Blob([window.TesselaneWorkerSource],
                                             {type: 'text/javascript'}));
    const worker = new Worker(url);
    worker.url = url;
    worker.onmessage = (event) => {
      const done = state.pending.get(event.data.id);
      state.pending.delete(event.data.id);
      if (done) done(event.data);
    };
    worker.onerror = (event) => {
      event.preventDefault();
      finishAll({ok: false, message: 'the worker failed: ' + (event.message || 'no reason given')});
    };
    state.worker = worker;
    state.workerHas = -1;
  }

  function finishAll(reply) {
    const waiting = [...state.pending.values()];
    state.pending.clear();
    for (const done of waiting) done(reply);
  }

  // The worker's reply to message: {ok: true, ...} or {ok: false, message}.
  function ask(message, transfer = []) {
    return new Promise((resolve) => {
      const id = ++state.messages;
      state.pending.set(id, resolve);
      state.worker.postMessage({...message, id}, transfer);
    });
  }

  function setRunning(running) {
    state.running = running;
    $('busy').hidden = !running;
    document.body.dataset.running = String(running);
    $('run').disabled = !state.before || state.chainRefused || running;
    $('download-bmp').disabled = $('download-png').disabled = !state.after || running;
  }

  // Ends the run: the worker goes, with what it held, and a fresh one takes its place.
  function stop() {
    if (!state.running) return;
    state.worker.terminate();
    URL.revokeObjectURL(state.worker.url);
    finishAll({ok: false, stopped: true});
    startWorker();
    setRunning(false);
    setAfter(null);
    drawAll();
    $('run-time').textContent = 'stopped';
    $('notes').hidden = true;
  }

  async function run() {
    if (!state.before || state.running) return;
    const words = chainWords();
    const load = state.loads;
    const message = {type: 'run', load, words};
    if (state.workerHas !== load) message.bytes = state.beforeBytes;
    setRunning(true);
    $('run-time').textContent = '';
    const reply = await ask(message);
    if (reply.stopped) return;
    setRunning(false);
    state.workerHas = reply.ok ? load : -1;
    if (load !== state.loads) return;  // another picture came meanwhile
    if (!reply.ok) {
      showError(reply.message);
      $('notes').hidden = true;
      return;
    }
    showError('');
    setAfter(resultPicture(reply), runKey(words));
    drawAll();
    $('run-time').textContent = `${reply.width}x${reply.height} in ${reply.took.toFixed(1)} ms`;
    $('run-time').dataset.ms = reply.took;
    $('notes').textContent = reply.notes.map((note) => 'tesselane: ' + note).join('\n');
    $('notes').hidden = reply.notes.length === 0;
  }

  async function downloadResult(format) {
    $('output-format').value = format;
    chainChanged();
    const reply = await ask({type: 'encode', format, alpha: !$('png-no-alpha').checked});
    if (!reply.ok) {
      if (!reply.stopped) showError(reply.message);
      return;
    }
    download(new Uint8Array(reply.bytes), outputName(), 'image/' + format);
  }

  function download(bytes, name, type) {
    const url = URL.createObjectURL(new Blob([bytes], {type}));
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10000);
  }

  // ---- start ----

  async function start() {
    try {
      startWorker();
      state.api = await Tesselane.create();
    } catch (error) {
      showError('the module did not start: ' + error.message);
      return;
    }
    state.operations = state.api.operations();
    $('version').textContent = 'tesselane ' + state.api.version;
    const select = $('add-op');
    for (const operation of state.operations) {
      const option = new Option(operation.name, operation.name);
      option.title = operation.summary;
      select.add(option);
    }
    const summarise = () => {
      const operation = state.operations.find((o) => o.name === select.value);
      $('add-op-summary').textContent = operation ? operation.summary : '';
    };
    select.addEventListener('change', summarise);
    summarise();
    $('add-step').addEventListener('click', () => {
      const operation = state.operations.find((o) => o.name === select.value);
      state.steps.push(newStep(operation));
      renderSteps();
    });
    $('use-words').addEventListener('click', useTypedLine);
    $('chain-words').addEventListener('keydown', (event) => {
      if (event.key === 'Enter') useTypedLine();
    });
    $('seed').addEventListener('input', chainChanged);
    $('limit-pixels').addEventListener('input', chainChanged);
    $('run').addEventListener('click', run);
    $('stop').addEventListener('click', stop);
    $('output-format').addEventListener('change', chainChanged);
    $('png-no-alpha').addEventListener('change', chainChanged);
    $('show-alpha').addEventListener('change', drawAll);
    $('copy-command').addEventListener('click', async () => {
      const text = $('command-line').textContent;
      try {
        await navigator.clipboard.writeText(text);
        $('copy-command').textContent = 'Copied';
      } catch (error) {
        // Pages opened from the disk may not reach the clipboard: select the text instead.
        const range = document.createRange();
        range.selectNodeContents($('command-line'));
        getSelection().removeAllRanges();
        getSelection().addRange(range);
        $('copy-command').textContent = 'Selected';
      }
      setTimeout(() => { $('copy-command').textContent = 'Copy'; }, 1500);
    });
    $('file-input').addEventListener('change', (event) => {
      const file = event.target.files[0];
      if (file) loadFile(file);
    });
    $('load-sample').addEventListener('click', () => loadBytes(sampleBytes(), 'sample.bmp'));
    const zone = $('drop-zone');
    zone.addEventListener('dragover', (event) => {
      event.preventDefault();
      zone.classList.add('over');
    });
    zone.addEventListener('dragleave', () => zone.classList.remove('over'));
    zone.addEventListener('drop', (event) => {
      event.preventDefault();
      zone.classList.remove('over');
      const file = event.dataTransfer.files[0];
      if (file) loadFile(file);
    });
    $('download-bmp').addEventListener('click', () => downloadResult('bmp'));
    $('download-png').addEventListener('click', () => downloadResult('png'));
    chainChanged();
    document.body.dataset.ready = 'true';
  }

  // For scripts that drive the page (the browser test, the benchmark).
  window.tesselanePage = state;
  state.splitLine = splitLine;
  start();
})();
