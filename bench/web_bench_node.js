// The page's module under node: the patchwork and a 5x5 blur of a 12 MP BMP through the same
// JavaScript API and WebAssembly the page runs, timed with performance.now() around each run.
//
//   node bench/web_bench_node.js BUILD_WASM_DIR PICTURE.bmp [RUNS]
//
// (bench/make_photo.py makes a 4000 x 3000 picture.) Prints the median and the runs of each
// chain in milliseconds.
'use strict';
const fs = require('fs');
const path = require('path');
const {performance} = require('perf_hooks');

async function main() {
  const [build, picturePath, runsText] = process.argv.slice(2);
  if (!build || !picturePath) {
    console.error('usage: node bench/web_bench_node.js BUILD_WASM_DIR PICTURE.bmp [RUNS]');
    process.exit(2);
  }
  const runs = Number(runsText || 5);
  const Tesselane = require(path.resolve(build, 'web', 'tesselane-api.js'));
  const api = await Tesselane.create();
  const picture = await api.load(new Uint8Array(fs.readFileSync(picturePath)));
  for (const words of [['patchwork'], ['blur', '5']]) {
    const times = [];
    for (let i = 0; i < runs; ++i) {
      const start = performance.now();
      const result = api.run(picture, words);
      times.push(performance.now() - start);
      result.free();
    }
    const sorted = [...times].sort((a, b) => a - b);
    const median = sorted[Math.floor(sorted.length / 2)];
    console.log(`node ${words.join(' ')}: median ${median.toFixed(0)} ms ` +
                `(${times.map((t) => t.toFixed(0)).join(', ')})`);
  }
  console.log('node:', process.version);
  picture.free();
}

main().catch((error) => {
  console.error(error.message);
  process.exit(1);
});
