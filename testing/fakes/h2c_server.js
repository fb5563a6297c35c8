// Cleartext HTTP/2 (prior knowledge) test peer on loopback, on Node's http2 module.
// Prints {"h2c": PORT} when listening; exits when its standard input closes.
// GET /echo-path/... answers the path; POST /echo answers the request body; GET /status/NNN
// answers that status with an empty body; GET /slow/MS answers after MS milliseconds.
'use strict';
const http2 = require('http2');

const server = http2.createServer({ settings: { maxConcurrentStreams: 1000 } });
server.on('stream', (stream, headers) => {
  const path = headers[':path'];
  if (headers[':method'] === 'POST' && path === '/echo') {
    const chunks = [];
    stream.on('data', (c) => chunks.push(c));
    stream.on('end', () => {
      stream.respond({ ':status': 200, 'x-request-bytes': String(Buffer.concat(chunks).length) });
      stream.end(Buffer.concat(chunks));
    });
    return;
  }
  if (path.startsWith('/status/')) {
    stream.respond({ ':status': Number(path.slice(8)) });
    stream.end();
    return;
  }
  if (path.startsWith('/slow/')) {
    setTimeout(() => {
      stream.respond({ ':status': 200 });
      stream.end('slow');
    }, Number(path.slice(6)));
    return;
  }
  stream.respond({ ':status': 200, 'content-type': 'text/plain' });
  stream.end(path);
});
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(JSON.stringify({ h2c: server.address().port }) + '\n');
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
