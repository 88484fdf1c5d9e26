<?php
// Tells a Zarvex program which package to fetch. Answers one JSON object
// with DownloadUrl, DownloadFileName, TipoOperazione and, when the package
// has a .minisig beside it, DownloadSignature; an unknown sender gets {}.
require_once __DIR__ . '/../config.php';

header('Content-Type: application/json');
set_exception_handler(function () { echo '{}'; });
set_error_handler(function () { throw new ErrorException('failed'); });

// The form's parts are declared quoted-printable.
function zv_field(string $name): string {
    return isset($_POST[$name]) && is_string($_POST[$name]) ? quoted_printable_decode($_POST[$name]) : '';
}

function zv_answer(): array {
    if ($_SERVER['REQUEST_METHOD'] !== 'POST') {
        return [];
    }
    $sender = zv_field('Sender');
    $system = zv_field('SistemaOperativo');
    $manifest = json_decode(file_get_contents(zv_manifest_path()), true, 16, JSON_THROW_ON_ERROR);
    foreach ($manifest['packages'] ?? [] as $entry) {
        if (strcasecmp($entry['Sender'] ?? '', $sender) !== 0) {
            continue;
        }
        $systems = $entry['SistemaOperativo'] ?? '*';
        if ($systems !== '*' && !in_array($system, (array)$systems, true)) {
            continue;
        }
        $package = $entry['Package'];
        // A package may also live on another server ("Url").
        $url = $entry['Url'] ?? 'http://' . $_SERVER['HTTP_HOST'] . '/packages/' . rawurlencode($package);
        $answer = [
            'DownloadUrl' => $url,
            'DownloadFileName' => $entry['DownloadFileName'] ?? $package,
            'TipoOperazione' => $entry['TipoOperazione'] ?? '',
        ];
        $file = zv_package_file($package);
        if ($file !== null && is_file($file . '.minisig')) {
            $answer['DownloadSignature'] = file_get_contents($file . '.minisig');
        }
        return $answer;
    }
    return [];
}

echo json_encode((object)zv_answer(), JSON_UNESCAPED_SLASHES);
