// Files through a real remote-support session in one process: the device of
// the remote-support road (the router peer between the two, the session
// encrypted, the meeting the device routes itself) and the full partner
// (FtPartnerClient: the product's client instance with its own engine) on
// its meeting transport. The file is 64 MiB (1 GiB with OX_BENCH_LARGE=1).
// - BM_SessionUploadAndDownloadBesideRawTcp: one upload of the file into the
//   device's shared folder, then one download of a file of the same size
//   from there (an upload first: the order the device serves reliably), and,
//   in the same run, a raw loopback TCP copy of the file: MB/s of each
//   (upload_MBps, download_MBps, raw_tcp_MBps) and each ratio against the raw
//   copy (the transfer's goal is at least 0.5).
// - the same run, last: the resume decision for the whole file, the upload
//   again onto the device's complete copy (both CRC-32s of the file, the
//   file skipped): resume_decision_ms.
// The world is process-wide and cannot be made twice: one iteration.
//
// Where the time went (perf record -g --call-graph dwarf on the 64 MiB run,
// Release, the machine at a load of 20-26 on 8 cores; shares of all samples,
// children included):
// - first: memmove 30% of the samples (self), the page faults of growing
//   buffers 14%; 42% under the peer kit's PeerConnection::Parse, 26% in
//   FrameReader::Write alone: the frame reader of the router peer's legs and
//   the partner's leg kept every byte that ever came (a busy connection never
//   ends a read at a frame's end, and only then was the buffer emptied) and
//   copied it all again whenever it grew.
// - once the reader drops what it parsed: no thread is busy all the time (the
//   process used 0.8 of a core on average, its busiest thread 2 of 12
//   seconds): the run waits between its threads (the device's file thread,
//   the stream's strand, the carrier, the router peer's relay, the partner's
//   leg, its pump thread, its commands thread, the file's writes) and, on a
//   loaded machine, for a core. What runs: the partner's pump 17%
//   (MeetingParticipant::FromDevice 10.6%, the record's lock held while the
//   reader copied the packets out of it: the leg's thread seen waiting for
//   it), the buffered file writes 11.7%, PeerConnection::Parse 21% (the
//   frame's bytes into the record), DataStreamOut::QueueCommand 5.9%, the
//   stream cipher (AES-OFB) 4.4% on each side, the router peer's relay 3.6%,
//   deflate 3.6% (the file stream's adaptive buffer deflates at level 9 only
//   until its first ratio check, then stores), the file source's 1 MiB reads
//   4.1%.
// - the partner's receive path now moves the packets out of the record
//   instead of copying them under its lock.
// Again, through the programs (DeviceSessionBench's BM_ProgramFilesBesideRawTcp,
// perf record of the three processes, 512 MiB up and down, load 4-13) and
// in this process (64 MiB, load 10-20):
// - through the programs no thread was busy all the time during the
//   download: the partner's pump 50-67% of a core, its connection's thread
//   25-40%, the lab's one thread 15%, the device 0.5 of a core over its
//   threads (none above 25%). The sockets' queues (ss every 50 ms) showed
//   where it waited: the lab's send queue to the partner and the partner's
//   receive queue full (3-4 MB) while the device's leg was empty (the
//   partner the slow reader of the download); in the upload the lab's
//   receive queue from the partner full while its queue to the device was
//   empty (the lab's one thread, relaying both legs, the slow stage).
// - the partner's pump: memmove 49% of its samples (each packet's payload
//   copied twice to read its header, the command read into the kit's
//   record, written out again and read into the product's command: a 1 MiB
//   chunk copied six times), AES-OFB 17% (a key schedule per 1400-byte
//   packet), allocation 6%; every packet left an entry in the meeting record
//   (some 160 bytes, 100 MiB for 1 GiB: the partner's +97 MiB). The lab:
//   23% in system calls (one send per 1400-byte frame), 15% allocation, 7%
//   copies, 4.6% the log's hex of each frame's start.
// - in this process the peers' one thread (the router peer's legs and the
//   partner's leg) was 80% busy in the download, 54% of it in
//   MeetingParticipant::FromDevice (each packet's body and its payload copied).
// - not the limit: the device's stream scheduler starts at one packet per
//   batch and grows by one per 512 KiB/s measured over 10 s; fixed at 64
//   from the start the download ran at the same 71 MB/s.
// - mended: the record's data entries leave it once taken, packets are
//   deciphered where they lie and each command read from the decoder's
//   bytes straight into the product's command (one copy of a chunk), the
//   record keeps a packet's header without a second copy of its payload,
//   the partner's sends go out from the command's wire form, and the peer
//   kit writes the frames queued so far in one write (at most 64 frames,
//   256 KiB); the partner hands its leg nothing while the leg holds more
//   than 4 MiB, and its client's engine counts a chunk carried only then.
// Figures (Release, 8 cores shared with other builds; `uptime` at the run):
// - before, programs, 1 GiB, load 4.0: down 97.4 MB/s (0.22x of a raw copy
//   at 446), up 71.3 (0.16x); memory above idle: lab +27, device +66,
//   partner +97 MiB. In process, 64 MiB, load 20: down 16.9, up 25.5 (raw 711).
// - after, programs, 1 GiB, load 8.7-11.4: down 58.0 MB/s (0.12x of 490), up
//   62.5 (0.13x); lab +25, device +59, partner +60 MiB; at load 15-19: down
//   56.7, up 62.0 (raw 240), lab +24, device +66, partner +59 (a run at load
//   12-14 before the partner's send bound: down 90.3, up 72.3, raw 777,
//   partner +72). In process, 64 MiB, load 11-12: down 16.4-25.2, up
//   22.3-25.3 (raw 171-567).
// - the goals (0.4x through the programs, 0.5x here) are far off, and on a
//   shared machine the figures move by half from run to run: the raw copy
//   writes its file too (93 to 2,044 MB/s in this session's runs). In this
//   process no thread is busy all the time in the download either: the
//   peers' one thread at most 66%, the rest below 30%.
// Again, through the programs (perf record of the three processes and a
// sampler of each thread's processor time and the sockets' queues every
// second, 256 and 512 MiB up and down, load 8-13):
// - no thread busy all the time: the partner's pump and connection threads
//   30-50% of a core each, the lab's 15-40%, the device's threads 5-40%;
//   the sockets' queues mostly empty in the download. The device held 16
//   chunks of 1 MiB in flight (its session's bound of chunks read and not
//   both carried and acknowledged): with that bound at 64 MiB for a try the
//   download ran at 94 MB/s instead of 66, and the device's memory rose by
//   230 MiB (the bound stays at 16 MiB).
// - the partner: AES-OFB 39% of its samples (single chains, a key schedule
//   a packet), malloc's free lists 12%, inflate's checksum 4%, the hex of
//   every frame's start 3%. The lab: the hex of each frame's start 32% of
//   its relaying thread, copies of each frame's body for its log and its
//   line observer. The device: AES-OFB 19%, page faults of its malloc
//   arenas growing again 15%, their shrinking (TLB shoot-downs) 19%,
//   deflate of the file stream, copies of each packet in its own router.
// - memory: malloc_info at the peak showed the device's heaps at 49 MB of
//   which 34 MB were free (seven arenas, each keeping what its thread had
//   freed), the lab's 29 of which 16 free, the partner's 63 of which 33 free.
// - mended: the three programs keep one malloc arena (with a fixed mmap
//   threshold of 256 KiB instead, the memory fell as far but the transfers
//   ran at a third of the speed: every large buffer mapped and unmapped); the
//   partner's cipher sets its key up once per key and computes the key
//   streams of up to eight packets side by side (a command's packets when it
//   sends, the packets of one take when it reads: 2-2.5x the single chain
//   in a micro-run); long-lived peer logs (the lab's, the partner program's)
//   keep no body of a data-stream frame and write no hex of it.
// Figures through the programs after it (1 GiB, Release; the raw copies
// run after the transfers: raw_tcp_MBps writes what it receives, as the
// programs do, the ratios are against it; raw_tcp_unwritten_MBps writes
// nothing):
// - load 16-21: down 64.8-65.1 MB/s, up 80.1-87.7, raw (writing) 337-1,023,
//   unwritten not measured yet; memory above idle: lab +5, device +37.5-38.4,
//   partner +28.2-28.9 MiB (before: +25-27, +53-74, +52-65).
// - load 23-30 (the machine shared by seven builds): down 33.5-51.9, up
//   42.6-62.8, raw (writing) 112-309 (0.13-0.41x down, 0.20-0.41x up),
//   unwritten 1,576-2,434 (0.02-0.03x); lab +4.5-5.3, device +34.0-38.5,
//   partner +27.8-29.0 MiB.
// - load 7 (after the partner reads its packets' key streams side by side):
//   down 70.1-122.1 MB/s, up 105.1-123.3, raw (writing) 702-1,180 (0.06-0.17x
//   down, 0.09-0.18x up), unwritten 1,925-3,432; lab +4.5-4.6, device
//   +31.5-34.2, partner +25.9 MiB. In this process, 64 MiB, load 7: down 55.4,
//   up 91.5, raw (writing) 326 (0.17x, 0.28x).
// - the memory bounds hold; the 0.4x goal does not,
//   against a raw copy that writes nothing by far: the device's own path
//   (its router's copies of each packet, the file stream's deflate, one
//   cipher chain a packet) and the ack-bound window are what is left.
// Again, through the programs: the window's round trip, from a time stamp at
// each stage of every chunk of a 256 MiB download in all three processes
// (read, handed on, carried, taken by the partner's reader, its write, its
// acknowledgement, that acknowledgement back at the device; ss of the lab's
// sockets, perf of each process, the partner's reads taken apart; load 7-19):
// - the window is full all the time (15.3 of 16 chunks on average); the
//   device's file thread waits for the session's bound three quarters of
//   the download (1.8 of 2.4 s) and reads in 0.4. A chunk spends on average
//   6 chunk-times in the device between being handed on and carried, 8
//   between carried and the partner's writer, 1 on the way back. No socket
//   queue holds it (the lab's legs mostly empty), and the partner's write is
//   not the limit (3-5 ms a chunk, 12% busy): the chunks wait in the
//   programs, each stage idle while another works.
// - stalls of 100-300 ms in which nothing moved: the partner's reader took
//   all that had come (up to 15 MiB), deciphered and read all of it before
//   it handed out the first command (52 packets took 56 ms), so the
//   acknowledgements of a whole window waited for its last packet, and the
//   device sent nothing meanwhile.
// - the device's stream: QueueCommand 39% of its samples, on the stream's
//   strand and under the stream's guard (the scheduler waits for that guard
//   meanwhile): deflate of stored blocks 22% (its copies), the cipher 15%
//   (one chain and a resynchronisation a packet); its file thread's reads
//   29% (the kernel's copy); the router's relay of each packet 2.5%.
// - the scheduler's first batches are of one packet (packetsPerBatch starts
//   at 1 and follows the last ten seconds' throughput): each 32 KiB packet
//   waits for the write of the one before, about 0.5 ms (67 MB/s at most);
//   in a 256 MiB download after a 256 MiB upload it stayed at 1 for 4.8 s.
//   Fixed at 64 for a try: 46-103 MB/s against 46-71 at 1 (load 7-19, the
//   window's round trip limits it then).
// - no acknowledgement waits for a timer or a lost wake-up: the partner
//   acknowledges each chunk once written (0.3-5 ms after it was read), and
//   the acknowledgement reaches the device 1-10 ms later.
// - mended: the device's stream enciphers the packets of a command together,
//   eight key streams side by side, and writes each packet straight into its
//   command (one copy fewer); the partner reads what came 64 entries at a
//   time and hands each command out once its part was read.
// - figures, 512 MiB through the programs, the programs before and after
//   these two mends run in turn (four rounds each) on a machine at load
//   21-29: down 41-63 MB/s before, 37-62 after; up 42-71 before, 44-66
//   after; raw copy (writing) 103-263; lab +4.4-5.7, device +30-36, partner
//   +26-29 MiB above idle. At that load the rounds differ more than the
//   mends can: no gain shown, none lost, the memory bounds held.
// - left: the stream's deflate of stored blocks and its guard held for a
//   whole chunk, the scheduler's single-packet start, the partner's parse
//   (its command's bytes copied once more, 25% of its reader), the device's
//   single-chain deciphering of an upload's packets.
// Again, the device's side of the download (through the programs, 256 MiB
// and 1 GiB: perf of the device, a sampler of each process's threads; in this
// process, 64 MiB; load 15-28):
// - mended: a stream's packets are made, deflated and enciphered under a
//   preparing lock of the stream's own instead of the guard the send loop
//   takes for every packet, so that the scheduler goes on taking what was
//   queued before while the next chunk is made into packets (producers
//   still queue in the order of the packets' numbers, and so of their key
//   streams); a stored stream (where the file stream's adaptive buffer goes
//   for data that does not compress) writes its stored blocks itself
//   instead of running deflate over the data: one copy of each byte, no
//   checksum, no deflate state, the same stream for the partner's inflate.
// - after them the device is far from busy in the download: 27-44% of one
//   core over all its threads (1 GiB), none above 15%, while the partner
//   used 60-110% and the lab 10-15%. The device's samples in the download
//   (256 MiB): the file source's reads (the kernel's copy out of the page
//   cache) 20%, wake-ups and scheduling (futexes, the virtual machine's
//   interrupt enabling) 19%, copies 16% (the chunk's command into the stored
//   stream 11%: its bytes come cold from the file thread; the router's copy
//   of each packet 2.4%; the packets out of the stream 1.2%), AES 6.5%.
// - the scheduler's batch is not the limit now: fixed at 64 packets instead
//   of starting at one and following the measured throughput, the 512 MiB
//   download ran at 64-70 MB/s against 65-77 (two rounds each, in turn, load
//   15-16).
// - in this process the router peer's thread was 80% busy in the download,
//   most of it copying each packet's bytes into a vector of its record
//   (MeetingParticipant::FromDevice under ScriptedPartner::FromDevice: 15.5%
//   of all samples).
// - figures, programs, 1 GiB, load 23: down 59.9 MB/s (0.25x of the raw copy
//   writing at 235; 2,070 unwritten), up 62.8 (0.27x); memory above idle:
//   lab +5.0, device +36.8, partner +29.0 MiB. 256 MiB, load 20-21: down
//   62.6-67.0, up 36.5-46.2 (raw writing 102-346). This process, 1 GiB, five
//   rounds at load 13-29: down 31.3-44.0 MB/s, up 39.2-48.6, raw (writing)
//   85-532 (down 0.08-0.37x, up 0.09-0.46x); 64 MiB, load 15-21: down
//   29.7-51.5, up 29.2-89.8.
// - left: the window of 16 chunks is a round trip through the lab and the
//   partner (the partner the busiest program), not the device's queue; the
//   router peer's copies in this process.
// The upload through the programs, taken apart (perf of each process, a
// sampler of each thread's processor time and ss of the lab's sockets every
// 0.7 s, 512 MiB and 1 GiB, load 9-12):
// - the device used 1.5-1.7 cores for 120-190 MB/s, its eight I/O
//   threads 15-25% each, a fifth of
//   its samples waking and waiting on futexes (every 1400-byte packet of the
//   partner one post to the streams' strand), the cipher 6-9% (one chain a
//   packet); the lab's one thread 25-50%, its receive queue from the partner
//   65-450 KB while its queue to the device was near empty and the partner's
//   send queue held 3 MB.
// - the device's file thread, the one that writes what came, was 75-90%
//   busy, 61-78% of all the device's samples in the kernel's copy into the
//   page cache (1 MiB writes at about 200 MB/s). A plain program writing
//   1 GiB in 1 MiB writes on this machine: 2.0-6.3 GB/s into pages just
//   freed, 190-380 MB/s into new ones (files kept beside it): the upload's
//   ceiling here is the page cache's taking of new data, which the raw copy
//   meets too, with its own luck (the raw copy that writes ran at 230-2,450
//   MB/s across these runs).
// - mended: the streams' receiving half takes everything that came by its
//   turn on the strand in one go (one post a turn, not one a packet) and
//   deciphers the packets it will take at once and in order together, eight
//   key streams side by side, in the packets themselves; the device's I/O
//   threads fell from 13-20 to 5-10 ticks a sampling period each.
// - tried, not kept: the partner program sending in packets of the device's
//   own size (32 KiB less the carrier's 12 bytes) took the upload from
//   120-126 to 150-190 MB/s at load 9-10 (a peer-kit test failed with it).
// - figures, 1 GiB through the programs at load 22-25 (the machine shared by
//   several builds): up 61.3 MB/s, down 57.7, raw copy (writing) 289 (0.21x,
//   0.20x), unwritten 1,330; memory above idle: lab +5.2, device +29.8,
//   partner +20.7 MiB. 512 MiB at load 9-11 with the larger partner packets:
//   up 148, down 135, raw (writing) 235.
// Why the rounds differ so much (this process; Release; perf record -F 499
// --call-graph dwarf of a 64 MiB run; the phases counted by this run itself
// from the bytes of the files each transfer writes, looked at every
// millisecond: *_first_byte_ms, *_longest_stall_ms, *_stalls of 20 ms or
// more, *_tail_ms from the last growth to the operation's end; load 17-24 on
// 8 cores shared with other builds):
// - the process waits more than it works: 2,587 samples at 499 Hz over
//   about 8 s, 0.65 of a core on average. Top functions (self): the
//   kernel's copies (rep_movs_alternative: socket and file reads and
//   writes) 9.9%, memmove 7.2%, AES (AES-NI blocks 7.1%, the partner's
//   PacketCipher::ApplyMany 1.9%, the device's CAESEncryption::ProcessPieces
//   1.3%), the big-number arithmetic of the session's key exchange
//   (Baseline_Multiply/Square, __umodti3) 10% (the set-up, not the
//   transfer), malloc and free 7.2%, crc32_z 3.1% (the whole file's CRC-32),
//   the bench file's random bytes 2.8%, adler32 1.1%, the peers' frame log
//   0.9%. By library: kernel 32%, libc 19%, Crypto++ 19%, the program 15%,
//   zlib 10%.
// - the waits, 64 MiB (three rounds, load 19-20): the download's first
//   byte reached the partner's file 265-619 ms after its request, of a
//   download of 1.2-1.8 s; the written bytes stood still for 20 ms or more
//   17-18 times (longest 60-77 ms) in the download and 22-37 times (longest
//   108-211 ms) in the upload, whose first byte came at once. 1 GiB (one
//   round, load 18-22): the download's first byte after 8.6 s of 36.5 s,
//   its last 2.6 s before the operation's end, 411 stalls (longest 321
//   ms); the upload 494 stalls (longest 546 ms); the resume decision (the
//   whole file's CRC-32 on both sides) 10.9 s. Reading and summing 1 GiB
//   with zlib's crc32 in 64 KiB blocks alone takes 1.2 s on this machine
//   (load 17): the CRC-32 the device sends with a file it serves (read
//   before the file is announced) is only a part of the download's 8.6 s
//   start; the rest was not yet taken apart.
// - the yardstick moves most: the raw copy, run after the transfers, wrote
//   its file at 257-834 MB/s across these rounds while the session ran at
//   29-57 MB/s down and 36-59 up (ratios 0.04-0.19): the rounds' spread of
//   the ratio is mostly the raw copy's (its 1 GiB of new pages beside the
//   page cache's writeback of the session's 2 GiB), the session's own
//   spread is within a factor of two, from its stalls and its slow start.
// - by thread (perf record -F 200 -s of a 1 GiB round at load 12-13: down
//   63.5 MB/s, first byte after 1.2 s; up 54.3; raw 589): the busiest
//   thread is the partner's pump, 18% of all samples (the peer codec's AES:
//   AES-NI blocks 7.8%, PacketCipher::ApplyMany 2.7%; its allocator), then
//   the peers' service thread 13% (PeerConnection::Queue, the frame log's
//   trimming, the sends), the bench's main thread 10% (its own copies: the
//   file's random bytes, the raw copy), a thread freeing memory 8%, and the
//   whole file's CRC-32 on one thread 6.5% (crc32_z 3.2%); the device's I/O
//   threads 4% each. A per-second sampler of the threads' CPU time in a
//   1 GiB round (load 12-18) showed 1.5-2.4 cores busy while data moved,
//   and before the download's first byte two seconds in which one thread
//   alone ran (0.8-0.9 of a core each, one after the other): whole-file
//   passes before any chunk goes, whose second one was not yet named.
// - tried again, not kept: a command's packets made under a preparing lock
//   of the stream's own instead of its guard (the send loop's race with a
//   producer mended first). 64 MiB, rounds in turn at load 12-13: with it
//   down 33.8-42.6 MB/s, up 30.5-57.6 (four rounds); without it down
//   30.2-38.5, up 54.5-59.3 (three rounds): no gain beside the rounds'
//   spread, as the device's threads are not the busy ones. The download's
//   first byte came after 452-1,093 ms in those three rounds without it.
// - the goal (0.5x in every round) would take 130-420 MB/s of this
//   session: far beyond what the waits above let through; not reached.
// The session's bound of chunks read and not carried (16 MiB), through the
// programs (DeviceSessionBench, 256 MiB and 1 GiB; load 2.8-7.0 on cores
// shared with other builds; each chunk's times taken in the device's
// transmitter: handed on, carried (its send answered), acknowledged):
// - a chunk's bytes went back only once it was carried and acknowledged
//   both. The stream road answers a chunk's send once its last packet was
//   written to the carrier's connection; after that the device keeps only
//   the carrier's copies of the packets until the router acknowledges them
//   (its send cache, capped on its own, the carrier ending past it; the
//   lab's router acknowledges every ten commands). Mended: a carried
//   chunk's bytes go back at once; only a chunk whose carriage was let go
//   unanswered (the legacy channel, a time-out or an abort of the answer)
//   waits for its acknowledgement still. Taken back: with it more of a
//   download is on its way to the partner, whose connection reads all that
//   comes (its intake has no bound of its own), and the partner program
//   rose to +114 MiB above idle in later runs (its bound is 64): the
//   acknowledgement's round trip was what held it. To try again once the
//   partner reads its leg only as fast as it takes the commands out.
// - the window's round trip was not the limit at this load: the device's
//   file thread still waits for the bound 75-90% of the download (256 MiB:
//   2.6-3.3 of 3.0-4.0 s; 1 GiB: 6.7-7.5 of 9.1-9.4 s), and a chunk spends
//   194-257 ms (256 MiB; 113-140 ms in 1 GiB) between being handed on and
//   carried, 3-49 ms between carried and acknowledged: the bound fills with
//   chunks not yet written, before the carrier. (The trace at load 7-19
//   above found 6 chunk-times before the carriage and 8 after it; here
//   12-16 before and 0.2-3 after.)
// - where they wait next: the stream scheduler's batch, one packet while
//   the session's last ten seconds carried little (an upload before the
//   download keeps it at one for a 256 MiB download's whole length), each
//   packet waiting for the write of the one before. Fixed at 64 packets for
//   a try: 256 MiB down 71-120 MB/s (chunk handed on to carried 92-179 ms)
//   against 55-78 at one; with the old bound 88-125 against 61-73 (load
//   4.3-7.0). Left as it is (the batch follows the measured throughput).
// - figures, the programs before and after the mend in turn (clean builds,
//   five rounds each; MB/s after against before in the same pair):
//   1 GiB down 120.6 / 112.9 and 128.2 / 101.5 at load 3.4-5.0, 73.1 / 63.1,
//   90.6 / 75.7 and 87.2 / 81.5 at load 7-14 (after ahead in every pair by
//   7-26%; 0.14-0.22x of the raw copy writing at 420-607); up 187-191 and
//   170-188 at the lower load, 79-127 and 82-176 at the higher. 256 MiB:
//   down 62.6 / 73.0, 68.0 / 76.0, 66.3 / 40.8, 41.6 / 50.5, 40.5 / 48.9
//   (load 3.4-15: no difference beside the rounds' spread; the download is
//   short enough to run at the scheduler's single-packet batch throughout).
//   Memory above idle: device +23.0-34.2 MiB after, +23.8-29.6 before; lab
//   +3.1-4.5 both; partner +12.3-46.1 after, +14.1-20.4 before (more of a
//   download is on its way to the partner once the device's bound no longer
//   waits for its acknowledgements). In this process, 64 MiB, six rounds
//   each in turn at load 5.0-5.3: down 30.0-48.8 MB/s after (median 37.6),
//   25.4-44.8 before (median 29.7), after ahead in four pairs of six; up
//   46.2-66.6 after, 41.7-51.9 before.
// - the whole file's CRC-32 that the device sends with a file it serves is
//   computed once per file announced (not again unless the partner asks to
//   resume), in 64 KiB reads: on this machine reading 1 GiB from the page
//   cache takes 0.26 s in 64 KiB reads (0.24 s in 1 MiB ones) and zlib's
//   crc32 over it 0.8-0.9 s: the sum costs, not the reads.
// A packet's round from the stream scheduler to its completion while the
// batch is one packet (each waits for the one before), through the
// programs, 256 MiB, time stamps at each stage of the device's packets,
// means of 2,000 packets at load 2.5: 390-410 us a packet (about 80 MB/s at
// most): the post to the relay sender's strand 56-67 us, the relay to the
// session's strand 35-48, the carrier's framing 6, the connection's write
// and its completion 153-166 (the socket took the bytes at once; the
// completion waited for a thread woken for it), the completion to the
// carrier's strand 20-38, the carrier's answer to the completion fan-in
// 18-29, the fan-in's post 15-25, the post to the scheduler's strand 49-56.
// Tried, not kept: the connection writing what its socket takes within the
// send's own turn, the carrier and the scheduler taking a completion at once
// when their strands are free: 285-385 us a packet (the write 52-84), but
// the downloads within the rounds' spread (256 MiB 70-112 MB/s against
// 60-104, 1 GiB 90-122 against 75-119, load 4.7-8.4): not worth the change
// of three layers' turns.
// The partner's intake bounded, then a carried chunk given back again
// (through the programs, DeviceSessionBench, Release; the variants' programs
// run in turn on three cores beside other builds, load 2.9-10.1):
// - the partner program read all that its leg delivered into the meeting's
//   record: nothing bounded what waited between its socket and its pump.
//   Mended: its leg starts no next read while more than 4 MiB of the
//   device's data wait for the pump, and the pump's take resumes it. 1 GiB,
//   seven rounds against nine before: down 71.6-124.4 MB/s (median 121)
//   against 100.6-139.7 (median 113), up 124-242 against 159-225; partner
//   +15.4-23.0 MiB above idle against +19.2-24.2, lab +4.4, device +26.8-33.9
//   against +25.6-32.1. 256 MiB, four pairs: down 74.5-110.1 against
//   56.1-93.5 (ahead in each pair). The goal is as far off as it was
//   (0.07-0.34x of the raw copy that writes, at 361-1,403 MB/s).
// - then a carried chunk's bytes given back to the session's bound on the
//   stream road again (the device's change taken back last time): 1 GiB,
//   eleven rounds, down 70.6-127.8 MB/s (median 116): no gain over either;
//   256 MiB 56.0-95.3 against 56.1-93.5. The partner's memory rose to
//   +18.8-63.5 MiB above idle (+49.5 and +63.5 in two of the rounds, the
//   bound 64). ss of the lab's sockets every 0.5 s in such a download: the
//   lab's receive queue from the device 20-26 MB unread, the partner leg's
//   receive queue 6.5 MB, the lab's send queue to it 4 MB: the device's data
//   waits in the kernel's buffers in front of the partner, the slow reader
//   (its busiest thread 44-72% of a core). Taken back again: what the pump
//   takes goes on to the partner's commands service, queued without a count,
//   and to its engine's writes; only the acknowledgement's round trip held
//   that stage. And the device's carrier keeps what it wrote until the
//   router acknowledges it (capped at 24 MiB, past which it ends): with
//   20-26 MB unread in the lab's queue it was at that cap or near it (not
//   looked at further).
// - where a download waits with the intake bounded and the old bound (1 GiB,
//   the same sampling of each thread's processor time, load 3.8-4.5): no
//   thread busy all the time; the partner's busiest thread 44-60% of a core
//   and a second one 20-32%, the lab's one thread 14-24%, the device's file
//   thread and I/O threads below 36% each; the partner leg's receive queue
//   up to 6 MB, the lab's queues mostly below 2.5 MB: the partner is still
//   the slow reader, and the window of 16 chunks a round trip through it.
// - tried, not kept: an intake bound of 8 MiB instead of 4: 1 GiB down
//   83.3-98.8 MB/s against 86.4-113.1 (three pairs in turn, load 3.5-7.1),
//   partner +20.5-25.8 MiB against +17.1-24.2. And the partner's pump taking
//   no more while 8 MiB of commands wait in its commands service, beside the
//   device giving a carried chunk back: the partner stayed at +18.5-20.2 MiB
//   (three rounds), so that queue was where its memory went, but the
//   download ran at 106.6-129.5 MB/s against 111.0-133.4 with the device as
//   it is (load 4.1-5.8): the device's change brings nothing while the
//   partner is the slow reader.
#include <benchmark/benchmark.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "bench/LargeBenchFile.h"
#include "bench/RawTcpCopy.h"
#include "core/runtime/BasicIOService.h"
#include "platform/AppHome.h"
#include "tests/app/endtoend/FileTransferRoad.h"
#include "tests/peers/partner/FtPartnerClient.h"
#include "tests/peers/partner/StreamCodec.h"
#include "tests/support/LogCapture.h"

namespace oxbench::classical_file_transfer_session_bench {

namespace {

namespace fs = std::filesystem;
using namespace oxtest::milestone_c;
using namespace oxtest::remote_support_road;
using oxtest::file_transfer_road::FileTransferRun;

constexpr std::chrono::minutes kSessionBenchBound{10};
constexpr std::size_t kSessionBenchKeptFrames = 1000;

// Through the programs on a quiet machine (DeviceSessionBench, 1 GiB, the
// three programs and the raw copy on three cores, load 0.7-2.5): down
// 104-126 MB/s (0.13-0.21x of a raw copy writing at 588-820), up 180-208,
// memory above idle device +30, lab +4.4, partner +14-17 MiB. Tries, each a
// build of its own beside the programs as they are (load 2-9):
// - the scheduler's batch fixed at 64 packets: down 118-185 (median ~145)
//   against 117-132; with the partner's intake and the lab's relay bound at
//   32 MiB as well: 128 (the lab's memory +9 MiB: its queue never held much);
//   with the carrier's batches of 1 MiB instead of 160 KiB: no change.
// - every post on the device's send path made a deferral (a continuation run
//   by the posting thread once its handler returns, no other thread woken):
//   down 83-96 against 76-134 at load 5-13: no gain shown.
// - ss of the three programs' sockets every 0.1 s (batch 64): the partner's
//   receive queue held 0.2-3.6 MB in most samples and the lab's queue to it
//   up to 3.2 MB, while the device's queue to the lab was mostly below
//   100 KB: the device's data waits in front of the partner, whose busiest
//   thread ran about half of the time (its pump preempted or waiting).
// - the partner's processor time in a download (perf, cpu-clock): the
//   kernel's copies 28%, AES 22%, zlib's Adler-32 10% (the inflater's check
//   value over every byte, never compared: the device's streams are never
//   finished; now not computed), memmove 11% (inflate's output copied out of
//   its window, the commands' bytes copied into their parameters). With the
//   checksum gone the download ran as before (118-127 against 106-131): the
//   partner's processor is not the limit either.
// The scheduler's view of the same download (perf sched of the three
// programs for 3 s of a 1 GiB download, load 1-3; the session's processes
// may run on 6 of the machine's 8 processors):
// - the device ran 8 I/O workers (one per processor of the machine, not of
//   those it may use), each woken 3,300 times a second for 50 us of work and
//   waiting 40 us on average for a processor once woken (a virtual
//   machine's wake-ups); together 1.3 cores for 128 MB/s. Workers as many
//   as the processors the process may use (its affinity mask) now: with 4
//   usable, up 447-522 MB/s against 206-240 with 8 workers, down 131-135
//   against 129-137; with 6 usable, up 234-354, down 122-142.
// - the busiest thread of the download then was the partner's pump, 88% of
//   a core, 62% of it the block cipher: the key-stream steps of eight
//   packets went to the cipher without the flag that lets it work on them
//   side by side, so it enciphered them one after the other (AES-NI,
//   latency-bound). With the flag, in the partner and in the device: 1.6x
//   in a micro-run of 32 KiB packets (1,196 -> 1,921 MB/s), and the partner's
//   pump no longer the busy stage.
// - what is left in the download: the scheduler's batch is one packet until
//   the session has ten seconds of samples (a download that follows the
//   upload starts within them), each packet waiting for the write of the one before
//   through six posts between strands (about 60 us each here); fixed at 64
//   for a try, 184-203 MB/s against 131-135 (4 usable processors). The
//   device, one worker only for a try, was busy all the time at 185 MB/s:
//   the block cipher 22% of it, copies of each packet on the pseudo router's
//   way (a command copied into a prioritized command, the relay sender's and
//   the remote session's copies) 11%, the stored stream's copies 10%, the
//   kernel's copies 11%.
// - tried after these, not kept (6 usable processors, 6 workers, load 1-3,
//   rounds in turn): the device's connection offering the socket what it
//   takes within the send's own turn and every post on the send path's way
//   back a deferral (run next by the posting thread, no other worker woken):
//   down 128-144 MB/s against 115-129, within the rounds' spread. ss every
//   0.3 s meanwhile: the device's socket held 0-1 packets (32 KiB), the lab's
//   and the partner's queues empty: one packet on its way at a time (the
//   batch of one), and the device's own work per packet on that way (the
//   packet's four copies on the pseudo router's way, the stream's packet, the
//   socket's copy) is the time a packet takes.
// - the download's two phases, through the programs (the partner's file
//   looked at every 0.25 s, the device's batch written down whenever it was
//   computed; 6 usable processors, load 1-2): for its first 4 of 6.5 s the
//   batch was one packet (the session had not yet sent in ten seconds) and
//   the file grew at 81-97 MB/s; from the first computed batch (66 packets,
//   then 121, 177, 204) at 260-335 MB/s. The whole: 133 MB/s. The raw copy
//   that writes ran at 700-880 in these runs: the second phase is near the
//   goal, the first is the time a single packet takes on its way (~350 us).
// The single packet's round taken apart again (through the programs, 1 GiB,
// 6 usable processors, load 1.5-3; uprobes on the scheduler's turn, the
// connection's write and its completion in the device, and the switches of
// every thread with their stacks, for 0.5-1 s of the download's first phase):
// - 2,700 writes a second (88 MB/s): 1,878 rounds of 162 us on average, but
//   641 of 0.3-1 ms and 181 of more than 1 ms made up three quarters of the
//   time, spread over the way to the socket, the write and the way back.
// - where the device's threads waited: inside the C library's condition
//   variable signal, 2,378 times in 0.5 s for 240 us on average (570 ms over
//   its threads): each post from a handler woke an idle worker, and a worker
//   that signalled while one woken before had not yet been scheduled (a
//   virtual machine's wake-up) waited for it. Mended: the I/O service keeps
//   what a handler posts with its worker (the service's hint of one thread,
//   every lock kept); posts from other threads, socket events and timers
//   still wake an idle worker. After it: 8,300 writes a second in the same
//   phase, rounds of 64 us, the waits in the signal gone; the whole download
//   143-195 MB/s against 126-136 before (three rounds each, in turn), the
//   upload 323-361 against 223-360.
// - the relay sender of the session's own meeting now sends in its caller's
//   turn (it posted each packet, with a copy, to a strand of its own first):
//   alone within the rounds' spread.
// - then stalls of more than 1 ms were half of that phase (207 in one
//   second): the send loop waited for the stream's guard (its look at an
//   empty queue, 1.9 ms on average, 171 ms in 0.5 s) while the stream's
//   producer made a 1 MiB chunk's 32 packets under it. Mended: a plain
//   stream's queue has a lock of its own (the producer still makes the
//   packets under the guard, as when releasing the guard lost a command in
//   an end-to-end run; it queues them at once under both), and the send
//   loop reads the stream's type, priority and flag 106 (set before the
//   stream is published) without the guard. After it: 11,300 writes a
//   second in the first phase, 48 stalls of more than 1 ms (259 ms); the
//   device's threads then wait mostly for work, its file thread for the
//   session's bound of chunks in flight. The whole download 166-231 MB/s
//   (median 211) against 176-203 (median 184) with the service's hint
//   alone, six rounds each in turn at load 2-3.4; upload 284-440 against
//   272-398; the raw copy that writes 557-975. About 0.3x: the 0.4x goal is
//   not met.
// The download through the programs in phases (the partner's file looked at
// every 5 ms beside its lines, perf of all three processes; 1 GiB, load 2-3):
// - the bytes themselves came at 310-380 MB/s (0.5x of the raw copy that
//   writes): the partner's file thread was 73% busy in its writes (new pages
//   of the page cache, 415 MB/s within the call), its receiving thread 62%,
//   the lab 53%, the device's send loop 45%. Of a download of 5.1 s, 2.2 s
//   went before the first byte and after the last.
// - before: the device sums the whole file's CRC-32 (it goes with the file's
//   announcement) on one thread, 0.95 s a GiB, the sum not the reads. Now in
//   parts of whole blocks on up to four threads, joined with zlib's
//   crc32_combine: 0.31-0.38 s from the request to the announcement.
// - then the stream's adaptive compression deflates what comes until its
//   first look at the ratio, at the turn of a second (0.35 s of deflate in
//   one profile; 0.07-0.6 s from the announcement to the first byte): as
//   the stream's compression has it, kept.
// - after: the partner made the file when it was announced, and again when
//   the device began the entry anew (it always does): the second create
//   found a file there and wrote to a temporary one renamed over it at the
//   end, which makes the file system write the whole GiB out before the
//   rename returns (0.46 s). The sink now writes a file it made itself for
//   the entry in place when it is created again (emptied only when it holds
//   bytes: a truncation to nothing has the same effect at the close).
// - in the device, a stream's producer and the send loop share one worker
//   (what a handler posts stays with its worker): the send loop waited for
//   a strand's run of five chunks' packets, 10 ms at a time, 350 ms in
//   0.57 s. The producer on a context of its own (a trial) took those waits
//   to 64 ms, but not the download (downstream then set the pace): not kept.
// - the bound of chunks in flight four times as large (a trial) ran the
//   session past its byte budget (64 MiB), which ended it: the bound stays.
// The partner here sends as the partner program does, in packets of the
// largest body a carrier command holds (it sent 1400-byte packets, the peer
// kit's default: each of them costs the router peer, the device's session
// and its strands as much as a large one). 1 GiB, five rounds each, Release,
// the process on 6 of 8 processors beside a 2-processor build (load 3-5):
// - 1400-byte packets: up 273-311 MB/s (0.48-0.59x of the raw copy that
//   writes, 464-616), down 283-358 (0.47-0.73x); the upload's profile:
//   allocation and freeing 17% of the samples, copies 23%, the peers' frame
//   log and queue, no thread above 0.86 of a core of the 4.7 in use.
// - the program's packets: up 549-620 MB/s (0.90-1.59x of 390-613), down
//   218-341 (0.52-0.66x; the first byte 434-843 ms after the request: the
//   file's CRC-32, then the stream's deflate until its first look at the
//   ratio at the turn of a second). Beside stress-ng --cpu on the same six
//   processors (load 4-8, three rounds): up 0.53-0.80x, down 0.35-0.56x.
// - the download's start: the stream's compression looks at its ratio once a
//   second, and the file's announcement, flushed just before the first
//   chunk, takes that second's look while it holds too few bytes to judge;
//   the chunks are deflated until the next second. A trial (not kept: the
//   rule is the stream compression's own) in which a look with too few
//   bytes did not take its second: first byte after 255-278 ms instead of
//   706-847, down 375-392 MB/s instead of 243-327 (three rounds each, in
//   turn, load 0.7-1.8). The download's other pauses (20-390 ms, two to five
//   a GiB): the whole process idle (each thread's processor time sampled
//   every 50 ms) while the partner's file thread sits in a 1 MiB write()
//   (each thread's system call read whenever the process used no processor
//   for 60 ms): the file system's delayed allocation (the writers' stacks
//   in D state, about 0.3 s a run), with the window of chunks full behind
//   it. Not TCP: the loopback's retransmissions (nstat every 20 ms) are
//   spurious ones after reordering and fall outside the pauses.
// A fresh process-wide I/O service for the run and after it: the world's stop
// destroys the service, and other benchmarks of the process run after this one.
class SessionBenchService {
 public:
  SessionBenchService() { oxhelper::ResetIOServiceForTesting(); }
  ~SessionBenchService() { oxhelper::ResetIOServiceForTesting(); }
  SessionBenchService(const SessionBenchService&) = delete;
  SessionBenchService& operator=(const SessionBenchService&) = delete;
};

double SessionBenchSeconds(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

// Runs `work` on a thread of its own while the main queue runs and the
// world's clock (every timer of the device: the streams' pacing among them)
// follows the real one.
template <typename Work>
auto SessionBenchInRealTime(GuiDevice& device, Work work) {
  auto done = std::async(std::launch::async, std::move(work));
  auto last = std::chrono::steady_clock::now();
  while (done.wait_for(std::chrono::microseconds(500)) != std::future_status::ready) {
    device.ui.Pump();
    const auto now = std::chrono::steady_clock::now();
    device.world.clock->Advance(boost::posix_time::microseconds(
        std::chrono::duration_cast<std::chrono::microseconds>(now - last).count()));
    last = now;
  }
  return done.get();
}

// The phases of one transfer, from the bytes of the files in the folder it
// writes to, looked at every millisecond on a thread of its own: when the
// first byte was there, when the last, and the longest time in between
// without growth.
class SessionBenchPhases {
 public:
  explicit SessionBenchPhases(fs::path path)
      : path_(std::move(path)), begin_(std::chrono::steady_clock::now()), thread_([this] { Run(); }) {}
  SessionBenchPhases(const SessionBenchPhases&) = delete;
  SessionBenchPhases& operator=(const SessionBenchPhases&) = delete;
  ~SessionBenchPhases() { Stop(); }

  // Stops looking; the operation's end is now.
  void Stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
    end_ = std::chrono::steady_clock::now();
  }
  double FirstByteMs() const { return Ms(first_); }
  // From the last growth to the operation's end.
  double TailMs() const { return grew_ ? std::chrono::duration<double, std::milli>(end_ - last_).count() : 0; }
  double LongestStallMs() const { return std::chrono::duration<double, std::milli>(stall_).count(); }
  // Stalls of 20 ms or more between the first and the last byte.
  std::uint32_t Stalls() const { return stalls_; }

 private:
  double Ms(std::chrono::steady_clock::time_point at) const {
    return grew_ ? std::chrono::duration<double, std::milli>(at - begin_).count() : 0;
  }
  // The bytes of the files below the folder.
  std::uintmax_t Bytes() const {
    std::uintmax_t bytes = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(path_, error), end; !error && it != end; it.increment(error)) {
      std::error_code sizeError;
      if (it->is_regular_file(sizeError)) {
        const std::uintmax_t size = it->file_size(sizeError);
        if (!sizeError) bytes += size;
      }
    }
    return bytes;
  }
  void Run() {
    std::uintmax_t size = 0;
    while (!stop_) {
      const std::uintmax_t now = Bytes();
      const auto at = std::chrono::steady_clock::now();
      if (now > size) {
        if (!grew_) {
          first_ = at;
        } else if (at - last_ > stall_) {
          stall_ = at - last_;
        }
        if (grew_ && at - last_ >= std::chrono::milliseconds(20)) ++stalls_;
        grew_ = true;
        last_ = at;
        size = now;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  const fs::path path_;
  const std::chrono::steady_clock::time_point begin_;
  std::atomic<bool> stop_{false};
  bool grew_ = false;
  std::chrono::steady_clock::time_point first_{};
  std::chrono::steady_clock::time_point last_{};
  std::chrono::steady_clock::time_point end_{};
  std::chrono::steady_clock::duration stall_{};
  std::uint32_t stalls_ = 0;
  std::thread thread_;
};

void BM_SessionUploadAndDownloadBesideRawTcp(benchmark::State& state) {
  const SessionBenchService service;
  const ScenarioHome home;
  const oxtest::LogCapture log;
  LargeBenchFile file("session-ft");
  const std::uint64_t size = file.Size();
  FileTransferRun run(std::chrono::milliseconds(60000));
  // The partner sends its data as the partner program does.
  run.partnerMaxPacket = oxtest::peers::streamcodec::kLargestMaxPacket;
  if (!run.UntilTheModulesStarted()) {
    state.SkipWithError(("the session did not start: " + run.Failure()).c_str());
    return;
  }
  GuiDevice& device = run.world.device;
  // The peers record every frame they carry; a run of this size keeps only
  // the newest (as the lab's long-lived peers do).
  device.router.Log()->KeepAtMost(kSessionBenchKeptFrames);
  device.partner->Log()->KeepAtMost(kSessionBenchKeptFrames);
  const fs::path documents = oxplatform::AppHome::Documents();
  const fs::path partner = documents.parent_path() / "partner";
  std::error_code error;
  fs::create_directories(documents / "out", error);
  fs::copy_file(file.Path(), documents / "out" / "down.bin", fs::copy_options::overwrite_existing, error);
  std::optional<oxtest::peers::FtPartnerClient> client;
  client.emplace(*run.joined->transport, partner / "received");
  if (!SessionBenchInRealTime(device, [&] { return client->Start(std::chrono::milliseconds(60000)); })) {
    state.SkipWithError(("the partner's client did not start: " + client->Failure()).c_str());
    return;
  }
  double upload = 0;
  double download = 0;
  double raw = 0;
  double decision = 0;
  std::string failure;
  for (auto _ : state) {
    SessionBenchPhases upPhases(documents);
    const auto uploadBegin = std::chrono::steady_clock::now();
    const bool uploaded = SessionBenchInRealTime(device, [&] { return client->Upload(file.Path(), "", kSessionBenchBound); });
    const auto uploadEnd = std::chrono::steady_clock::now();
    upPhases.Stop();
    SessionBenchPhases downPhases(partner / "received");
    const bool downloaded = uploaded && SessionBenchInRealTime(device, [&] {
      return client->Download("out", "down.bin", kSessionBenchBound);
    });
    const auto downloadEnd = std::chrono::steady_clock::now();
    downPhases.Stop();
    for (const auto& [name, phases] : {std::pair<const char*, const SessionBenchPhases*>{"upload", &upPhases},
                                       std::pair<const char*, const SessionBenchPhases*>{"download", &downPhases}}) {
      state.counters[std::string(name) + "_first_byte_ms"] = phases->FirstByteMs();
      state.counters[std::string(name) + "_tail_ms"] = phases->TailMs();
      state.counters[std::string(name) + "_longest_stall_ms"] = phases->LongestStallMs();
      state.counters[std::string(name) + "_stalls"] = phases->Stalls();
    }
    const auto rawBegin = std::chrono::steady_clock::now();
    const bool copied = RawTcpCopy(file.Path(), partner / "raw", size);
    const auto rawEnd = std::chrono::steady_clock::now();
    // The upload again onto the device's complete copy: both sides' CRC-32
    // of the whole file, then the file is skipped.
    const auto decisionBegin = std::chrono::steady_clock::now();
    const bool decided = downloaded && SessionBenchInRealTime(device, [&] {
      return client->Upload(file.Path(), "", kSessionBenchBound);
    });
    const auto decisionEnd = std::chrono::steady_clock::now();
    if (!uploaded || !downloaded || !copied || !decided) {
      failure = !copied ? "the raw copy failed" : client->Failure();
      break;
    }
    upload += SessionBenchSeconds(uploadEnd - uploadBegin);
    download += SessionBenchSeconds(downloadEnd - uploadEnd);
    raw += SessionBenchSeconds(rawEnd - rawBegin);
    decision += SessionBenchSeconds(decisionEnd - decisionBegin);
  }
  SessionBenchInRealTime(device, [&] {
    client.reset();
    return true;
  });
  SessionBenchInRealTime(device, [&] { return run.setUp->End(); });
  fs::remove(partner / "raw", error);
  if (!failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  const double bytes = static_cast<double>(size) * static_cast<double>(state.iterations());
  state.counters["upload_MBps"] = bytes / upload / 1e6;
  state.counters["download_MBps"] = bytes / download / 1e6;
  state.counters["raw_tcp_MBps"] = bytes / raw / 1e6;
  state.counters["upload_ratio"] = raw / upload;
  state.counters["download_ratio"] = raw / download;
  state.counters["resume_decision_ms"] = decision * 1e3 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SessionUploadAndDownloadBesideRawTcp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

}  // namespace oxbench::classical_file_transfer_session_bench
