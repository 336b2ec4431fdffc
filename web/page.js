// The page: a picture, a chain of the tool's operations built from its table, the result
// beside the picture, and the command line that does the same.
(function () {
  'use strict';

  const $ = (id) => document.getElementById(id);
  const state = {
    api: null,
    operations: [],
    steps: [],          // {operation, form, args: [text], options: {name: {on, value}}}
    before: null,       // the picture loaded
    after: null,        // the latest result
    beforeName: 'picture',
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

  // The command line, and the tool's verdict on it, after every change.
  function chainChanged() {
    const words = chainWords();
    $('command-line').textContent = state.api.commandLine(words);
    let message = '';
    try {
      state.api.check(words);
    } catch (error) {
      message = error.message;
    }
    showError(message);
    $('run').disabled = !state.before || message !== '';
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
          owner.options[word].value = words[++i];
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
    canvas.getContext('2d').putImageData(picture.imageData($('show-alpha').checked), 0, 0);
  }

  function drawAll() {
    draw($('before-canvas'), state.before);
    draw($('after-canvas'), state.after);
    $('before-size').textContent = state.before ? `${state.before.width}x${state.before.height}` : '';
    $('after-size').textContent = state.after ? `${state.after.width}x${state.after.height}` : '';
  }

  function setAfter(picture) {
    if (state.after) state.after.free();
    state.after = picture;
    $('download-bmp').disabled = $('download-png').disabled = !picture;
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
    state.beforeName = name.replace(/\.[^.]*$/, '') || 'picture';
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

  function run() {
    if (!state.before) return;
    const words = chainWords();
    const start = performance.now();
    let result;
    try {
      result = state.api.run(state.before, words);
    } catch (error) {
      showError(error.message);
      $('run-time').textContent = '';
      $('notes').hidden = true;
      return;
    }
    const took = performance.now() - start;
    showError('');
    setAfter(result);
    drawAll();
    $('run-time').textContent = `${result.width}x${result.height} in ${took.toFixed(1)} ms`;
    $('run-time').dataset.ms = took;
    $('notes').textContent = result.notes.map((note) => 'tesselane: ' + note).join('\n');
    $('notes').hidden = result.notes.length === 0;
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
      state.api = await Tesselane.create();
    } catch (error) {
      showError('the module did not start: ' + error.message);
      return;
    }
    state.operations = state.api.operations();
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
    $('download-bmp').addEventListener('click', () => {
      try {
        download(state.api.encodeBmp(state.after), state.beforeName + '-tesselane.bmp',
                 'image/bmp');
      } catch (error) {
        showError(error.message);
      }
    });
    $('download-png').addEventListener('click', async () => {
      try {
        const options = $('png-no-alpha').checked ? {alpha: false} : {};
        const bytes = await state.api.encodePng(state.after, options);
        download(bytes, state.beforeName + '-tesselane.png', 'image/png');
      } catch (error) {
        showError(error.message);
      }
    });
    chainChanged();
    document.body.dataset.ready = 'true';
  }

  // For scripts that drive the page (the browser test, the benchmark).
  window.tesselanePage = state;
  state.splitLine = splitLine;
  start();
})();
