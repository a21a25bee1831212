// Prints what an independent implementation derives from the 64-byte seed given in hex, for crypto_test.cpp.
import { ml_dsa65 } from '@noble/post-quantum/ml-dsa';
import { ml_kem768 } from '@noble/post-quantum/ml-kem';

const seed = Buffer.from(process.argv[2], 'hex');
const half = seed.subarray(0, 32);
const kem = ml_kem768.keygen(seed);
const { cipherText, sharedSecret } = ml_kem768.encapsulate(kem.publicKey, half);
const dsa = ml_dsa65.keygen(half);
const signature = ml_dsa65.sign(dsa.secretKey, Buffer.from('message'), Buffer.from('context'));

const results = { kemKey: kem.publicKey, cipherText, sharedSecret, dsaKey: dsa.publicKey, signature };
const inHex = Object.entries(results).map(([name, bytes]) => [name, Buffer.from(bytes).toString('hex')]);
console.log(JSON.stringify(Object.fromEntries(inHex)));
