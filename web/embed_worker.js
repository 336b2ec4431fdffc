// Writes the worker's script (the module, the API and web/worker.js, in that order) as a
// script that sets window.TesselaneWorkerSource to its text: a page opened from the disk may
// not start a worker from a file, but it may start one from a blob of this text.
'use strict';
const fs = require('fs');
const [target, ...sources] = process.argv.slice(2);
const text = sources.map((source) => fs.readFileSync(source, 'utf8')).join('\n;\n');
fs.writeFileSync(target, '// Made by web/embed_worker.js from tesselane-module.js, tesselane-api.js\n' +
                         '// and worker.js.\n' +
                         `window.TesselaneWorkerSource = ${JSON.stringify(text)};\n`);
