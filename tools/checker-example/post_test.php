<?php
// SPDX-License-Identifier: GPL-3.0-or-later
// Example checker script for нитеглаз. Put it on the forum's web server (for
// example as /forums/post_test.php) and enter its address in the program's row
// "Адрес скрипта-чекера". It answers two questions:
//
//   post_test.php?post_id=777&name      the topic's title, in cp1251
//   post_test.php?post_id=777&how_many  its reply count: bare digits, nothing after
//
// A topic that does not exist (or no longer does) gets an empty body: the program
// refuses to add it, and reports a watched one as deleted.
//
// Save this file as UTF-8 without a byte order mark. It has no closing PHP tag on
// purpose: a line break after one would end up behind the digits.

// ---- Adapt to your forum's database ---------------------------------------
// The table of topics and its columns: the topic number, the title, and the
// number of replies (messages after the first one).
const TOPICS_TABLE   = 'topics';
const ID_COLUMN      = 'id';
const TITLE_COLUMN   = 'title';
const REPLIES_COLUMN = 'replies';
// The character set of the titles in the database: 'UTF-8' or 'Windows-1251'.
const DB_CHARSET     = 'UTF-8';
// The connection comes from the web server's environment, not from this file
// (Apache: SetEnv; nginx with PHP-FPM: fastcgi_param or env[] in the pool), e.g.
//   NITEGLAZ_DB_DSN=mysql:host=localhost;dbname=forum;charset=utf8mb4
//   NITEGLAZ_DB_USER=forum_reader   (an account that may only read the topics)
//   NITEGLAZ_DB_PASSWORD=...
// ---------------------------------------------------------------------------

ini_set('display_errors', '0');  // an error text must never reach the answer
header('Content-Type: text/plain; charset=windows-1251');
header('Cache-Control: no-store');

// Which question: the program sends one bare key and no value.
$want_title = array_key_exists('name', $_GET);
$want_count = array_key_exists('how_many', $_GET);
if ($want_title === $want_count) {
    http_response_code(400);
    exit;
}

// The topic number comes from outside: a whole number, or no such topic.
$id = filter_var($_GET['post_id'] ?? '', FILTER_VALIDATE_INT);
if ($id === false) {
    exit;
}

try {
    $db = new PDO(
        getenv('NITEGLAZ_DB_DSN') ?: '',
        getenv('NITEGLAZ_DB_USER') ?: null,
        getenv('NITEGLAZ_DB_PASSWORD') ?: null,
        [PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION, PDO::ATTR_EMULATE_PREPARES => false]
    );
    // The names are the constants above, never input; the number is a bound parameter.
    // Hidden or deleted topics that stay in the table: add that condition here.
    $query = $db->prepare(
        'SELECT ' . TITLE_COLUMN . ' AS title, ' . REPLIES_COLUMN . ' AS replies'
        . ' FROM ' . TOPICS_TABLE . ' WHERE ' . ID_COLUMN . ' = :id'
    );
    $query->bindValue(':id', (int)$id, PDO::PARAM_INT);
    $query->execute();
    $topic = $query->fetch(PDO::FETCH_ASSOC);
} catch (Throwable $e) {
    // For the owner's log only. The program takes a 500 as a failed connection
    // and asks again at its next poll.
    error_log('post_test.php: ' . $e->getMessage());
    http_response_code(500);
    exit;
}

if ($topic === false) {
    exit;  // empty body: no such topic
}

if ($want_count) {
    // Note: the program reads 0 as "deleted", so a topic without replies shows as deleted.
    echo max(0, (int)$topic['replies']);
    exit;
}

$title = (string)$topic['title'];
if (DB_CHARSET === 'UTF-8') {
    // What cp1251 cannot hold becomes "?".
    $converted = function_exists('mb_convert_encoding')
        ? mb_convert_encoding($title, 'Windows-1251', 'UTF-8')
        : iconv('UTF-8', 'CP1251//TRANSLIT', $title);
    $title = $converted === false ? '?' : $converted;
}
// An empty body would mean "no such topic"; a blank is trimmed away by the program.
echo $title === '' ? ' ' : $title;
