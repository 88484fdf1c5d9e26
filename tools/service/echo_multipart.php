<?php
// Test peer for the web request component: answers a POST with what PHP's
// own multipart parser made of it, one line per field, bytes in hex.
//   php -S 127.0.0.1:PORT tools/service/echo_multipart.php
header('Content-Type: text/plain; charset=utf-8');
echo 'method ', $_SERVER['REQUEST_METHOD'], "\n";
foreach ($_POST as $name => $value) {
    echo 'post ', bin2hex($name), ' ', bin2hex($value), "\n";
}
foreach ($_FILES as $name => $file) {
    $content = $file['error'] === UPLOAD_ERR_OK ? file_get_contents($file['tmp_name']) : '';
    echo 'file ', bin2hex($name), ' ', bin2hex($file['name']), ' ', $file['error'], ' ', bin2hex($content), "\n";
}
