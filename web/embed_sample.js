// Writes the bytes of a file as a script that sets window.TesselaneSample to their base64
// text: a page opened from the disk may not fetch the file itself.
'use strict';
const fs = require('fs');
const [source, target] = process.argv.slice(2);
const text = fs.readFileSync(source).toString('base64');
fs.writeFileSync(target, `// Made from samples/sample.bmp by web/embed_sample.js.\n` +
                         `window.TesselaneSample = ${JSON.stringify(text)};\n`);
