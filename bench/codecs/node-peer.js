// SPDX-License-Identifier: MIT
'use strict';
// Node's side of the codec benchmark: Base64 by Buffer, on the benchmark's
// random input file, driven by jxbench-codecs through a pipe so that its
// rounds alternate with the other sides'. One request a line:
//   prepare OP SIZE   "ok ID"      OP: encode, decode-warm, decode-fresh,
//                                  uri-encode (of the Base64);
//                                  the first SIZE bytes of the file
//   run ID CALLS      "ok SECONDS" CALLS calls, timed here
//   output ID         "ok LENGTH"  then the LENGTH bytes of the last call
//   quit
const fs = require('fs');
const path = require('path');
const readline = require('readline');

const random = fs.readFileSync(path.join(process.argv[2], 'random.bin'));
const cases = [];
let sink = 0;

function prepare(op, size) {
    const bytes = Buffer.from(random.subarray(0, size));
    if (op === 'encode')
        return { run: () => bytes.toString('base64'), bytes: (s) => Buffer.from(s, 'latin1') };
    const text = bytes.toString('base64');
    if (op === 'decode-warm') {
        // Written once here, so that every timed call finds its pages.
        const target = Buffer.alloc(size, 1);
        return { run: () => target.subarray(0, target.write(text, 'base64')), bytes: (b) => b };
    }
    if (op === 'decode-fresh')
        return { run: () => Buffer.from(text, 'base64'), bytes: (b) => b };
    // The upload form's peer: the Base64 text made ready for a form body.
    if (op === 'uri-encode')
        return { run: () => encodeURIComponent(text), bytes: (s) => Buffer.from(s, 'latin1') };
    return null;
}

function answer(line) {
    const [command, a, b] = line.trim().split(/\s+/);
    if (command === 'prepare') {
        const c = prepare(a, Number(b));
        if (!c)
            return 'error unknown operation ' + a;
        c.last = c.run();
        cases.push(c);
        return 'ok ' + (cases.length - 1);
    }
    const c = cases[Number(a)];
    if (!c)
        return command === 'quit' ? null : 'error no such case';
    if (command === 'run') {
        const calls = Number(b);
        const start = process.hrtime.bigint();
        let last;
        for (let i = 0; i < calls; ++i) {
            last = c.run();
            sink += last.length;
        }
        const seconds = Number(process.hrtime.bigint() - start) / 1e9;
        c.last = last;
        return 'ok ' + seconds;
    }
    if (command === 'output') {
        const out = c.bytes(c.last);
        process.stdout.write('ok ' + out.length + '\n');
        process.stdout.write(out);
        return undefined;
    }
    return 'error unknown request ' + command;
}

const lines = readline.createInterface({ input: process.stdin });
lines.on('line', (line) => {
    if (line.trim() === 'quit') {
        lines.close();
        return;
    }
    const reply = answer(line);
    if (reply)
        process.stdout.write(reply + '\n');
});
lines.on('close', () => process.exit(sink === -1 ? 1 : 0));
process.stdout.write('ready\n');
