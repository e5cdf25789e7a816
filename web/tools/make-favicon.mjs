// Wraps a 32x32 PNG into favicon.ico (an ICO container holding one PNG image).
// Usage: rsvg-convert -w 32 -h 32 art/favicon.svg -o /tmp/favicon.png
//        node make-favicon.mjs /tmp/favicon.png ../favicon.ico
import { readFileSync, writeFileSync } from 'node:fs';

const [input, output] = process.argv.slice(2);
const png = readFileSync(input);
const header = Buffer.alloc(6 + 16);
header.writeUInt16LE(0, 0); // reserved
header.writeUInt16LE(1, 2); // icon
header.writeUInt16LE(1, 4); // one image
header.writeUInt8(32, 6); // width
header.writeUInt8(32, 7); // height
header.writeUInt8(0, 8); // no palette
header.writeUInt8(0, 9);
header.writeUInt16LE(1, 10); // planes
header.writeUInt16LE(32, 12); // bits per pixel
header.writeUInt32LE(png.length, 14);
header.writeUInt32LE(header.length, 18);
writeFileSync(output, Buffer.concat([header, png]));
